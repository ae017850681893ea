#include "codes/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codes {
namespace {

std::string Md5Hex(const void* bytes, size_t length) {
  uint8_t digest[16];
  Md5Of(bytes, length, digest);
  return HexLower(digest, sizeof digest);
}

std::string Md5Hex(const std::string& text) { return Md5Hex(text.data(), text.size()); }

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Test, Rfc1321TestSuite) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
  }
}

// The padding changes shape at 56 and 64 bytes: one-shot digests of every
// length around those borders must agree with byte-by-byte streaming, and
// every split of a longer message must give the one-shot digest.
TEST(Md5Test, StreamingEqualsOneShot) {
  std::vector<uint8_t> bytes = Pattern(1000);
  for (size_t length = 0; length <= 200; ++length) {
    Md5 md5;
    for (size_t i = 0; i < length; ++i) md5.Update(&bytes[i], 1);
    uint8_t digest[16];
    md5.Final(digest);
    ASSERT_EQ(HexLower(digest, 16), Md5Hex(bytes.data(), length)) << length;
  }
  const std::string whole = Md5Hex(bytes.data(), bytes.size());
  for (size_t first : {size_t{1}, size_t{3}, size_t{55}, size_t{63}, size_t{64}, size_t{65},
                       size_t{127}, size_t{500}, size_t{999}}) {
    for (size_t second : {size_t{0}, size_t{1}, size_t{13}, size_t{64}, size_t{129}}) {
      if (first + second > bytes.size()) continue;
      Md5 md5;
      md5.Update(bytes.data(), first);
      md5.Update(bytes.data() + first, second);
      md5.Update(bytes.data() + first + second, bytes.size() - first - second);
      uint8_t digest[16];
      md5.Final(digest);
      EXPECT_EQ(HexLower(digest, 16), whole) << first << "+" << second;
    }
  }
}

// Whole blocks hashed straight from a buffer that is not word-aligned.
TEST(Md5Test, UnalignedInput) {
  std::vector<uint8_t> bytes = Pattern(600);
  std::vector<uint8_t> shifted(bytes.size() + 3);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 3);
  EXPECT_EQ(Md5Hex(shifted.data() + 3, bytes.size()), Md5Hex(bytes.data(), bytes.size()));
}

TEST(Md5Test, OneFlippedByteChangesTheDigest) {
  std::vector<uint8_t> bytes = Pattern(300);
  const std::string original = Md5Hex(bytes.data(), bytes.size());
  for (size_t at : {size_t{0}, size_t{63}, size_t{64}, size_t{299}}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0x01;
    EXPECT_NE(Md5Hex(damaged.data(), damaged.size()), original) << at;
  }
}

TEST(Md5Test, HexLowerWritesTwoDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0x0a, 0xf0, 0xff, 0x5c};
  EXPECT_EQ(HexLower(bytes, sizeof bytes), "000af0ff5c");
  EXPECT_EQ(HexLower(bytes, 0), "");
}

}  // namespace
}  // namespace codes
