// The script of a conversation: an ordered list of steps. Each step holds
// three decimal digits (the reply code the terminal must answer with before
// the step's command is sent) followed by the command text, and says what the
// dialogue does once that reply is accepted. The kind is given where the step
// is made (the builders below and in steps.h); nothing reads it back from the
// command text.
#ifndef ZUBRINOX_TRANSFER_STEP_LIST_H_
#define ZUBRINOX_TRANSFER_STEP_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

// What the dialogue does once a step's reply is accepted.
enum class StepKind {
  kPlain,          // nothing more: the greeting, the login, a delete
  kUpload,         // takes the upload stream the accepted reply begins
  kDownloadBegin,  // sends the step's server file
  kDownloadEnd,    // the accepted reply is the download's result line
};

struct Step {
  // The reply code's three digits, then the command text.
  std::string text;
  StepKind kind = StepKind::kPlain;
  // kDownloadBegin only: the server file whose bytes follow the command and
  // the number of bytes the command announces.
  std::string serverFile;
  int64_t size = 0;
};

using StepList = std::vector<Step>;

// The expected reply code of a step: the first three characters of its text.
std::string_view StepCode(const Step& step);

// The command text of a step: everything after the first three characters
// (empty for the greeting step).
std::string_view StepCommand(const Step& step);

// Returns a step of kind kPlain with the given text.
Step PlainStep(std::string_view text);

// Returns the download command step of the server file serverFile:
// "200DOWNLOADFILE BEGIN TYP=1 \"terminalFile\" size /C:fingerprint".
Step DownloadBeginStep(std::string_view terminalFile, std::string_view serverFile, int64_t size,
                       std::string_view fingerprint);

// Returns the step that follows every download command, "250DOWNLOADFILE END ";
// the dialogue appends the data's CRC text to it once they are sent.
Step DownloadEndStep();

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_STEP_LIST_H_
