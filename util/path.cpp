/*
 * Splits server-side paths at their last separator, with '\' and '/' treated alike. DirectoryPart,
 * FinalComponent and HoldingDirectoryName all start from LastSeparator's backward scan, and
 * HoldingDirectoryName scans a second time over the text before that separator.
 */
#include "util/path.h"

namespace util {

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

static size_t LastSeparator(std::string_view path) {
  // The test comes before the decrement, so the loop stops at zero without the unsigned index
  // wrapping, and an empty path returns npos.
  for (size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) return i;
  }
  return std::string_view::npos;
}

std::string DirectoryPart(std::string_view path) {
  size_t last = LastSeparator(path);
  if (last == std::string_view::npos) return {};
  return std::string(path.substr(0, last + 1));
}

std::string FinalComponent(std::string_view path) {
  size_t last = LastSeparator(path);
  if (last != std::string_view::npos) return std::string(path.substr(last + 1));
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return std::string(path.substr(2));
  }
  return std::string(path);
}

std::string HoldingDirectoryName(std::string_view path) {
  constexpr size_t kMaxUser = 99;
  size_t last = LastSeparator(path);
  if (last == std::string_view::npos) return "unknown";
  // For "x\y\f", last is 3 and previous is 1, so the name is the one character at index 2: "y".
  size_t previous = LastSeparator(path.substr(0, last));
  std::string_view name = previous == std::string_view::npos
                              ? path.substr(0, last)
                              : path.substr(previous + 1, last - previous - 1);
  return std::string(name.substr(0, kMaxUser));
}

}  // namespace util
