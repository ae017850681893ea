#include "codes/line_ends.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/testing/test_support.h"

namespace codes {
namespace {

std::string Expand(const std::string& in) {
  // Room as the contract asks and not a byte more, so that a store past it
  // shows under the address sanitizer.
  std::vector<char> out(2 * in.size());
  size_t written = ExpandLineEnds(in.data(), in.size(), out.data());
  EXPECT_LE(written, out.size());
  return std::string(out.data(), written);
}

TEST(LineEndsTest, KnownCases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"\n", "\r\n"},
      {"a\nb", "a\r\nb"},
      {"\r\n", "\r\r\n"},
      {"\n\n\n", "\r\n\r\n\r\n"},
      {std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)},
      // An LF at the edge of each 8- and 16-byte step.
      {"0123456\n89abcde\nX", "0123456\r\n89abcde\r\nX"},
      {"01234567\n9abcdef0\n", "01234567\r\n9abcdef0\r\n"},
      {std::string(16, '\n'), util::AsServerText(std::string(16, '\n'))},
      {std::string(33, '\n'), util::AsServerText(std::string(33, '\n'))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// Every length around the 16-byte steps, every LF density from none to all,
// and bytes of every value.
TEST(LineEndsTest, MatchesDefinitionForEveryLengthAndDensity) {
  uint32_t x = 0x2545F491;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (unsigned density : {0u, 1u, 4u, 32u, 128u, 255u, 256u}) {
    for (size_t length = 0; length <= 80; ++length) {
      std::string in(length, '\0');
      for (char& c : in) {
        c = (next() & 0xFFu) < density ? '\n' : static_cast<char>(next() >> 24);
      }
      ASSERT_EQ(Expand(in), util::AsServerText(in))
          << "length " << length << " density " << density;
    }
  }
  std::string big(1 << 20, '\0');
  for (char& c : big) c = (next() % 34 == 0) ? '\n' : static_cast<char>('a' + next() % 26);
  EXPECT_EQ(Expand(big), util::AsServerText(big));
}

}  // namespace
}  // namespace codes
