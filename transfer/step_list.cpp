/*
 * Builds the steps of a script and splits a step's text into its three-digit reply code and its
 * command.
 */
#include "transfer/step_list.h"

namespace transfer {

// substr clamps, so text shorter than three characters yields all of it as the code.
std::string_view StepCode(const Step& step) { return std::string_view(step.text).substr(0, 3); }

std::string_view StepCommand(const Step& step) {
  // Text of exactly three characters, such as the greeting "200", has an empty command.
  return step.text.size() > 3 ? std::string_view(step.text).substr(3) : std::string_view();
}

Step PlainStep(std::string_view text) { return Step{std::string(text), StepKind::kPlain, {}, 0}; }

Step DownloadBeginStep(std::string_view terminalFile, std::string_view serverFile, int64_t size,
                       std::string_view fingerprint) {
  std::string text = "200DOWNLOADFILE BEGIN TYP=1 \"";
  // For example, "Leser.dta", size 3 and fingerprint F give "200DOWNLOADFILE BEGIN TYP=1
  // \"Leser.dta\" 3 /C:F".
  text.append(terminalFile).append("\" ").append(std::to_string(size)).append(" /C:");
  text.append(fingerprint);
  return Step{std::move(text), StepKind::kDownloadBegin, std::string(serverFile), size};
}

// The trailing space separates the command from the CRC text the dialogue appends.
Step DownloadEndStep() { return Step{"250DOWNLOADFILE END ", StepKind::kDownloadEnd, {}, 0}; }

}  // namespace transfer
