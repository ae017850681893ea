// The version of the zubrinox programs, which every program shows with
// --version.
#ifndef ZUBRINOX_UTIL_VERSION_H_
#define ZUBRINOX_UTIL_VERSION_H_

namespace util {

// Returns the version as the build sets it from the project's version in the
// top CMakeLists.txt, e.g. "1.0.0".
const char* Version();

}  // namespace util

#endif  // ZUBRINOX_UTIL_VERSION_H_
