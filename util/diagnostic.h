// Diagnostics: one line on standard error for a failure that the result line
// does not explain (which file, which argument, the system's reason). They
// never go to standard output, whose lines callers and scripts read, and do
// not depend on the verbose switch.
#ifndef ZUBRINOX_UTIL_DIAGNOSTIC_H_
#define ZUBRINOX_UTIL_DIAGNOSTIC_H_

namespace util {

// Prints "zubrinox: " and the formatted text, as printf formats it, and a
// line end on standard error, in one write.
void Diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace util

#endif  // ZUBRINOX_UTIL_DIAGNOSTIC_H_
