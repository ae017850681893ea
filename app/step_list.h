// The script of a conversation: an ordered list of step strings. Each step
// string is three decimal digits (the reply code the terminal must answer
// with before the step's command is sent) followed by the command text.
#ifndef ZUBRINOX_APP_STEP_LIST_H_
#define ZUBRINOX_APP_STEP_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct StepList {
  // The owned step strings in order.
  std::vector<std::string> items;
  // Entries the list has room for before it grows; 0 until the first add,
  // then 10, growing by 10.
  size_t capacity = 0;

  size_t count() const { return items.size(); }
};

// Appends a private copy of text; returns 1 on success, 0 when no memory
// could be had (the list is then unchanged).
int StepListAdd(StepList& list, std::string_view text);

// Releases every entry; the list is empty afterwards.
void StepListFree(StepList& list);

// The expected reply code of a step string: its first three characters.
std::string_view StepCode(std::string_view step);

// The command text of a step string: everything after the first three
// characters (empty for the greeting step).
std::string_view StepCommand(std::string_view step);

// Returns the download command step:
// "200DOWNLOADFILE BEGIN TYP=1 \"terminalFile\" size /C:fingerprint".
std::string DownloadBeginStep(std::string_view terminalFile, std::string_view sizeText,
                              std::string_view fingerprint);

// The step that follows every download command; the CRC text is appended to it.
inline constexpr std::string_view kDownloadEndStep = "250DOWNLOADFILE END ";

}  // namespace app

#endif  // ZUBRINOX_APP_STEP_LIST_H_
