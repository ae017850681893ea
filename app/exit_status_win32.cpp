// Windows side of the exit status: a process exit code holds 32 bits, so the
// status passes whole (a reply code 500 or a network error 10061 exits as it
// is shown; -1 exits as 0xFFFFFFFF).
#include "app/run_flow.h"

namespace app {

int ExitCodeFromStatus(int status) { return status; }

}  // namespace app
