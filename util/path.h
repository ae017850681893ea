// Path rules for server-side paths. Both '\' and '/' separate directories, so
// the Windows-style paths that schedulers pass (.\Files\T1\a.dta) work on
// every platform.
#ifndef ZUBRINOX_UTIL_PATH_H_
#define ZUBRINOX_UTIL_PATH_H_

#include <string>
#include <string_view>

namespace util {

// True for '\' and '/'.
bool IsPathSeparator(char c);

// Returns the path up to and including its last separator; empty when the
// path has none.
std::string DirectoryPart(std::string_view path);

// Returns the final component of the path: the text after the last separator
// or, when there is none, after a leading drive letter and colon ("C:a.dta").
std::string FinalComponent(std::string_view path);

// Returns the name of the directory that holds the file a path names, as the
// audit's user column shows it: "unknown" without a separator, the text
// before the only separator when there is one, else the text between the
// last two separators. At most 99 characters are kept.
std::string HoldingDirectoryName(std::string_view path);

}  // namespace util

#endif  // ZUBRINOX_UTIL_PATH_H_
