// Text helpers shared by every module: ASCII case mapping and the field
// operations the settings and list readers use. All texts are single-byte;
// case mapping never depends on the locale.
#ifndef ZUBRINOX_UTIL_TEXT_H_
#define ZUBRINOX_UTIL_TEXT_H_

#include <string>
#include <string_view>

namespace util {

// Maps 'a'-'z' to 'A'-'Z' in place, every other byte unchanged; returns text.
std::string& UpperInPlace(std::string& text);

// Maps 'A'-'Z' to 'a'-'z' in place, every other byte unchanged; returns text.
std::string& LowerInPlace(std::string& text);

// Returns `length` characters of source from `start`; a length of 0 means up
// to the end of source. A start beyond the end or a negative length gives an
// empty text; nothing outside source is read.
std::string CopySubstring(std::string_view source, int start, int length);

// Returns the 0-based position of the n-th occurrence of c in text. When the
// text ends first, returns the position of the last occurrence found, or -1
// when there was none. With n <= 0: -1 when the first character is not c,
// otherwise the position of the last occurrence.
int FindNthChar(std::string_view text, char c, int n);

// Reads the leading decimal integer of text as C's atoi does (leading blanks,
// an optional sign, digits); 0 when no digit follows. Saturates instead of
// overflowing.
long long LeadingInteger(std::string_view text);

}  // namespace util

#endif  // ZUBRINOX_UTIL_TEXT_H_
