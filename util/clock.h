// Clock helpers.
#ifndef ZUBRINOX_UTIL_CLOCK_H_
#define ZUBRINOX_UTIL_CLOCK_H_

#include <ctime>
#include <string>

namespace util {

// Returns the 14 digits DDMMYYYYhhmmss of the given moment in local time.
std::string TimestampText(std::time_t when);

// Returns the 14 digits DDMMYYYYhhmmss of the current local date and time.
std::string TimestampText();

}  // namespace util

#endif  // ZUBRINOX_UTIL_CLOCK_H_
