/*
 * Implements the text helpers with plain byte loops and no locale: case mapping by ASCII range, a
 * bounded substring copy, an n-th character search, and two integer readers, one lenient in the
 * manner of atoi and one strict within a range.
 */
#include "util/text.h"

#include <climits>

namespace util {

std::string& UpperInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string& LowerInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Upper(std::string_view text) {
  std::string copy(text);
  return UpperInPlace(copy);
}

std::string CopySubstring(std::string_view source, int start, int length) {
  // A start equal to the size also gives an empty text, so "ABCDEF" from 6 is empty.
  if (start < 0 || static_cast<size_t>(start) >= source.size() || length < 0) return {};
  std::string_view tail = source.substr(static_cast<size_t>(start));
  if (length == 0) return std::string(tail);
  // substr clips a length that runs past the end: "ABCDEF" from 4 with length 10 gives "EF".
  return std::string(tail.substr(0, static_cast<size_t>(length)));
}

int FindNthChar(std::string_view text, char c, int n) {
  // With n <= 0 the count never equals n, so once the first byte is c the loop runs to the end and
  // returns the last match: ";a;b" gives 2.
  if (n <= 0) {
    if (text.empty() || text[0] != c) return -1;
  }
  int count = 0;
  int found = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != c) continue;
    ++count;
    found = static_cast<int>(i);
    if (count == n) return found;
  }
  return found;
}

long long LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // The bound is checked before multiplying, so value never passes LLONG_MAX; a number too large
    // for it saturates to LLONG_MAX, or to LLONG_MIN after a minus sign.
    if (value > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int ParseDecimal(std::string_view text, int64_t low, int64_t high, int64_t* value) {
  // At most 18 digits keeps parsed below 10^18, so the loop below cannot overflow int64_t.
  if (text.empty() || text.size() > kMaxDecimalDigits) return -1;
  int64_t parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    parsed = parsed * 10 + (c - '0');
  }
  // *value is written only once every check has passed.
  if (parsed < low || parsed > high) return -1;
  *value = parsed;
  return 0;
}

}  // namespace util
