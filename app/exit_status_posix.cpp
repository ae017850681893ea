// POSIX side of the exit status: a parent sees only the low 8 bits.
#include "app/run_flow.h"

namespace app {

int ExitCodeFromStatus(int status) {
  int low = status & 0xFF;
  if (status != 0 && low == 0) return 1;
  return low;
}

}  // namespace app
