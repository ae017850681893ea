/*
 * Turns the argument vector into a CommandLine. The verbose switch is read before anything is
 * judged, so that even a refusal can print verbosely. Then the type, the terminal name, the three
 * paths and an upload's delete flag are read in turn, and each refusal returns at once with the
 * offending argument kept in refused.
 */
#include "app/command_line.h"

#include <optional>

#include "util/text.h"

namespace app {
namespace {

// Reads the verbose switch: the first of arguments 5 to 7 that reads "/D" in
// any case. Each argument looked at is upper-cased on the way.
bool ReadVerboseSwitch(std::vector<std::string>& args) {
  for (size_t i = 5; i <= 7 && i < args.size(); ++i) {
    if (util::UpperInPlace(args[i]) == "/D") return true;
  }
  return false;
}

}  // namespace

CommandLine ParseCommandLine(std::vector<std::string> args) {
  CommandLine line;
  // Counts the arguments after the program name; an empty vector gives 0 instead of wrapping below
  // zero.
  line.argumentCount = args.empty() ? 0 : args.size() - 1;
  if (args.size() < 5) return line;
  line.request.verbose = ReadVerboseSwitch(args);

  // Only four characters decide the type: "DNLA1" reads as DNLA, while "UPLOAD" becomes "UPLO",
  // which names no type.
  std::string name = args[1].substr(0, 4);
  std::optional<transfer::TransferType> type =
      transfer::TransferTypeNamed(util::UpperInPlace(name));
  if (!type) {
    line.refused = args[1];
    return line;
  }
  line.request.type = *type;

  // The limit is inclusive: 49 characters pass, 50 are refused.
  if (args[2].size() >= kTerminalNameLimit) {
    line.verdict = Verdict::kTerminalNameTooLong;
    line.refused = args[2];
    return line;
  }
  line.request.terminal = args[2];
  line.request.source = args[3];
  line.request.destination = args[4];

  if (*type == transfer::TransferType::kUpload && args.size() > 5) {
    // An argument that starts with no number, such as "/D", reads as 0 and so is a valid flag.
    long long flag = util::LeadingInteger(args[5]);
    if (flag != 0 && flag != 1) {
      line.verdict = Verdict::kBadDeleteFlag;
      line.refused = args[5];
      return line;
    }
    line.request.deleteAfterUpload = flag == 1;
  }
  line.verdict = Verdict::kRun;
  return line;
}

}  // namespace app
