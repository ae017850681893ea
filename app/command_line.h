// Reads a transfer's command line into its request, printing nothing.
#ifndef ZUBRINOX_APP_COMMAND_LINE_H_
#define ZUBRINOX_APP_COMMAND_LINE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "transfer/request.h"

namespace app {

// Terminal names of this many characters or more are refused.
inline constexpr size_t kTerminalNameLimit = 50;

// What the command line asks for, or why it is refused.
enum class Verdict {
  kRun,                  // a transfer to run
  kUsage,                // too few arguments or an unknown type: the usage text
  kTerminalNameTooLong,  // a terminal name of 50 characters or more
  kBadDeleteFlag,        // an upload's delete flag that reads as neither 0 nor 1
};

struct CommandLine {
  Verdict verdict = Verdict::kUsage;
  // The request; on a refusal only as far as it was read (verbose is read
  // before the type is judged).
  transfer::TransferRequest request;
  // On a refusal: the argument refused (the type, the terminal name or the
  // delete flag, as given), empty when there were too few arguments.
  std::string refused;
  // The number of arguments after the program name.
  size_t argumentCount = 0;
};

// Reads args (args[0] is the program name): type, terminal, source,
// destination, then an upload's delete flag and the verbose switch "/D" (the
// first of arguments 5 to 7 that reads "/D" in any case). The type is the
// first 4 characters of argument 1, in any case.
CommandLine ParseCommandLine(std::vector<std::string> args);

}  // namespace app

#endif  // ZUBRINOX_APP_COMMAND_LINE_H_
