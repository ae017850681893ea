/*
 * Gives callers the ZUBRINOX_VERSION string the build defines, as a C string.
 */
#include "util/version.h"

namespace util {

const char* Version() { return ZUBRINOX_VERSION; }

}  // namespace util
