/*
 * Builds each diagnostic line in two passes, measuring and then filling, so that a single write
 * sends the whole line to standard error.
 */
#include "util/diagnostic.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace util {

void Diagnose(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The measuring vsnprintf consumes its list, so the filling pass needs its own copy.
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line = "zubrinox: ";
  // With an empty or failing format only the prefix and the line end are written.
  if (size > 0) {
    size_t prefix = line.size();
    // One byte more for vsnprintf's terminating NUL, cut off again below.
    line.resize(prefix + static_cast<size_t>(size) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<size_t>(size) + 1, format, again);
    line.resize(prefix + static_cast<size_t>(size));
  }
  va_end(again);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace util
