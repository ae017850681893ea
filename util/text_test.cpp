/*
 * Tests the text helpers with tables of inputs and expected results, each failed check naming its
 * input. The cases pin the edges the header promises: bytes outside the ASCII letters left by case
 * mapping, the bounds of CopySubstring, the n <= 0 rule of FindNthChar, saturation in
 * LeadingInteger and each way ParseDecimal refuses a text.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(TextTest, CaseMappingTouchesOnlyAsciiLetters) {
  // The bytes \xf6 and \xd6 fall outside both 'a'-'z' and 'A'-'Z', so both mappings must leave
  // them as they are.
  std::string text = "/d a-Z \xf6\xd6 09";
  EXPECT_EQ(UpperInPlace(text), "/D A-Z \xf6\xd6 09");
  EXPECT_EQ(LowerInPlace(text), "/d a-z \xf6\xd6 09");
  EXPECT_EQ(Upper("fingerprint 0a\xe4"), "FINGERPRINT 0A\xe4");
}

// A length of 0 means up to the end, so 0 and a length running past the end both give the tail.
TEST(TextTest, CopySubstring) {
  struct Case {
    const char* source;
    int start, length;
    const char* expected;
  } cases[] = {
      {"ABCDEF", 2, 0, "CDEF"}, {"ABCDEF", 1, 3, "BCD"}, {"ABCDEF", 4, 10, "EF"},
      {"ABCDEF", 6, 0, ""},     {"ABCDEF", 9, 2, ""},    {"ABCDEF", 1, -1, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CopySubstring(c.source, c.start, c.length), c.expected)
        << c.source << " " << c.start << " " << c.length;
  }
}

TEST(TextTest, FindNthChar) {
  // A count past the occurrences, as 5 in "a;b", returns the last position found, 1; an n of 0
  // gives -1 unless the text starts with ';'.
  struct Case {
    const char* text;
    int n;
    int expected;
  } cases[] = {
      {"a;b;c", 2, 3}, {"a;b;c", 1, 1}, {"a;b", 5, 1},  {"abc", 1, -1},
      {"", 1, -1},     {"a;b", 0, -1},  {";a;b", 0, 2}, {";;", 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindNthChar(c.text, ';', c.n), c.expected) << c.text << " n=" << c.n;
  }
}

TEST(TextTest, LeadingIntegerReadsLikeAtoi) {
  EXPECT_EQ(LeadingInteger("42abc"), 42);
  EXPECT_EQ(LeadingInteger("  -7"), -7);
  EXPECT_EQ(LeadingInteger("+3"), 3);
  EXPECT_EQ(LeadingInteger("/D"), 0);
  EXPECT_EQ(LeadingInteger(""), 0);
  // Twenty-three nines would overflow, so the result saturates at the largest 64-bit value.
  EXPECT_EQ(LeadingInteger("99999999999999999999999"), INT64_MAX);
}

TEST(TextTest, ParseDecimalTakesOnlyDigitsWithinRange) {
  // The last two cases mark the digit cap: 18 nines are read, while 19 digits are refused though
  // that number would fit in int64_t.
  struct Case {
    const char* text;
    int64_t low, high;
    int64_t expected;  // -1: refused
  } cases[] = {
      {"0", 0, 9, 0},
      {"5010", 0, 65535, 5010},
      {"007", 0, 9, 7},
      {"", 0, 9, -1},
      {"-0", 0, 9, -1},
      {"+3", 0, 9, -1},
      {" 3", 0, 9, -1},
      {"3 ", 0, 9, -1},
      {"3a", 0, 9, -1},
      {"10", 0, 9, -1},
      {"0", 1, 9, -1},
      {"999999999999999999", 0, INT64_MAX, 999999999999999999},
      {"1000000000000000000", 0, INT64_MAX, -1},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes a refused case check both the status and that value was left unchanged.
    int64_t value = -1;
    int status = ParseDecimal(c.text, c.low, c.high, &value);
    EXPECT_EQ(status, c.expected < 0 ? -1 : 0) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace util
