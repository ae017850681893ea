/*
 * Checks the Blowfish cipher against known ECB vectors in both directions. It also checks that key
 * bytes past the 72nd are ignored while the 72nd still counts, and that CipherWipe zeros every
 * byte of the context. Hex text becomes bytes through HexToBytes, and test blocks are read
 * big-endian into their two halves, as the vectors are written.
 */
#include "codes/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codes/stored_value.h"

namespace codes {
namespace {

// Two hex digits make one byte, so 16 digits give 8 bytes.
std::vector<uint8_t> Bytes(std::string_view hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  HexToBytes(hex, hex.size(), bytes.data());
  return bytes;
}

// Reads 16 hex digits as a block in the convention of the published vectors:
// the first four bytes are the left half, most significant first.
void BigEndianBlock(std::string_view hex, uint32_t* left, uint32_t* right) {
  // The hex must have at least 16 digits, because b[0] to b[7] are read.
  std::vector<uint8_t> b = Bytes(hex);
  *left = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  *right = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
}

// Published Blowfish ECB test vectors (the cipher designer's 8-byte-key
// table), and one for the 7-byte settings key.
TEST(BlowfishTest, PublishedVectors) {
  struct Case {
    std::vector<uint8_t> key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {Bytes("0000000000000000"), "0000000000000000", "4EF997456198DD78"},
      {Bytes("FFFFFFFFFFFFFFFF"), "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {Bytes("3000000000000000"), "1000000000000001", "7D856F9A613063F2"},
      {Bytes("1111111111111111"), "1111111111111111", "2466DD878B963C9D"},
      {Bytes("0123456789ABCDEF"), "1111111111111111", "61F9C3802281B096"},
      {Bytes("FEDCBA9876543210"), "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {{'B', 'R', 'A', 'X', 'O', 'L', 'T'}, "0001020304050607", "81915AA0A34A6ABD"},
  };
  // Each case encrypts the plain block and compares it with the expected cipher block, then
  // decrypts that result and expects the plain block back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    CipherContext context;
    CipherSetKey(&context, c.key.data(), c.key.size());
    uint32_t plainLeft, plainRight, cipherLeft, cipherRight;
    BigEndianBlock(c.plain, &plainLeft, &plainRight);
    BigEndianBlock(c.cipher, &cipherLeft, &cipherRight);

    uint32_t left = plainLeft, right = plainRight;
    CipherEncrypt(context, &left, &right);
    EXPECT_EQ(left, cipherLeft);
    EXPECT_EQ(right, cipherRight);
    CipherDecrypt(context, &left, &right);
    EXPECT_EQ(left, plainLeft);
    EXPECT_EQ(right, plainRight);
  }
}

// The key is repeated to fill 72 bytes; bytes beyond those never count.
TEST(BlowfishTest, OnlyTheFirst72KeyBytesCount) {
  std::vector<uint8_t> key(72);
  // A key of exactly 72 bytes is never repeated, so each byte lands in its own place; i * 37 + 1
  // keeps neighbouring bytes different.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 1);
  std::vector<uint8_t> longer = key;
  // Three bytes past the 72nd must leave the context byte-for-byte the same.
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
  CipherContext a, b;
  CipherSetKey(&a, key.data(), key.size());
  CipherSetKey(&b, longer.data(), longer.size());
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // Flipping the last counted byte must change the context.
  key[71] ^= 1;
  CipherSetKey(&b, key.data(), key.size());
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(BlowfishTest, WipeClearsTheWholeContext) {
  CipherContext context;
  const uint8_t key[] = {'B', 'R', 'A', 'X', 'O', 'L', 'T'};
  CipherSetKey(&context, key, sizeof key);
  CipherWipe(&context);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
  // 18 words of P plus 4 × 256 words of S, at 4 bytes each, come to 72 + 4096 = 4168 bytes with no
  // padding.
  EXPECT_EQ(sizeof context, 4168u);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

}  // namespace
}  // namespace codes
