// Text helpers shared by every module: ASCII case mapping and the field
// operations the settings and list readers use. All texts are single-byte;
// case mapping never depends on the locale.
#ifndef ZUBRINOX_UTIL_TEXT_H_
#define ZUBRINOX_UTIL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// Maps 'a'-'z' to 'A'-'Z' in place, every other byte unchanged; returns text.
std::string& UpperInPlace(std::string& text);

// Maps 'A'-'Z' to 'a'-'z' in place, every other byte unchanged; returns text.
std::string& LowerInPlace(std::string& text);

// Returns a copy of text with 'a'-'z' mapped to 'A'-'Z'.
std::string Upper(std::string_view text);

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

// The most digits ParseDecimal reads: any such number fits in 64 bits.
inline constexpr size_t kMaxDecimalDigits = 18;

// Reads text that is nothing but decimal digits (1 to kMaxDecimalDigits of
// them) as a number within [low, high]. Returns 0 with *value set, or -1 with
// *value unchanged: no digit, a sign, a blank or any other byte, too many
// digits, or a number out of range.
int ParseDecimal(std::string_view text, int64_t low, int64_t high, int64_t* value);

}  // namespace util

#endif  // ZUBRINOX_UTIL_TEXT_H_
