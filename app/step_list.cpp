/*
 * Holds a conversation's step strings in a vector whose room grows in steps of 10, and splits or
 * builds single step strings.
 */
#include "app/step_list.h"

#include <new>

namespace app {

int StepListAdd(StepList& list, std::string_view text) {
  constexpr size_t kGrowth = 10;
  try {
    if (list.items.size() == list.capacity) {
      // If reserve throws, capacity is not yet raised and nothing has been added, so the list
      // stays as it was.
      list.items.reserve(list.capacity + kGrowth);
      list.capacity += kGrowth;
    }
    list.items.emplace_back(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void StepListFree(StepList& list) {
  list.items.clear();
  list.items.shrink_to_fit();
  list.capacity = 0;
}

std::string_view StepCode(std::string_view step) { return step.substr(0, 3); }

std::string_view StepCommand(std::string_view step) {
  // A bare code such as "200" gives an empty command.
  return step.size() > 3 ? step.substr(3) : std::string_view();
}

std::string DownloadBeginStep(std::string_view terminalFile, std::string_view sizeText,
                              std::string_view fingerprint) {
  std::string step = "200DOWNLOADFILE BEGIN TYP=1 \"";
  step.append(terminalFile).append("\" ").append(sizeText).append(" /C:").append(fingerprint);
  return step;
}

}  // namespace app
