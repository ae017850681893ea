// The check of the fuzz targets: an invariant that does not hold ends the run
// with an abort, which the fuzzer reports as a crash, keeping the input.
#ifndef ZUBRINOX_UTIL_FUZZ_CHECK_H_
#define ZUBRINOX_UTIL_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace util {

// Returns when condition holds; otherwise prints what failed and aborts.
inline void FuzzRequire(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace util

#endif  // ZUBRINOX_UTIL_FUZZ_CHECK_H_
