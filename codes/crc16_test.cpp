#include "codes/crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/crc16_internal.h"

namespace codes {
namespace {

uint16_t Crc(const std::string& text) { return Crc16(text.data(), text.size(), 0); }

// The reference: the byte step applied in order.
uint16_t BitwiseCrc(const uint8_t* bytes, size_t length, uint16_t start) {
  uint16_t crc = start;
  for (size_t i = 0; i < length; ++i) crc = Crc16Byte(bytes[i], crc);
  return crc;
}

// Bytes that exercise every table entry sooner or later.
std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  uint32_t x = 0x12345678;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  return bytes;
}

// Check value and known answers of the CRC-16/ARC catalogue entry.
TEST(Crc16Test, KnownAnswers) {
  struct Case {
    std::string input;
    uint16_t crc;
    const char* text;
  };
  const Case cases[] = {
      {"123456789", 0xBB3D, "bb3d"},
      {"abc", 0x9738, "9738"},
      {"", 0x0000, "0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Crc(c.input), c.crc);
    EXPECT_EQ(Crc16Text(Crc(c.input)), c.text);
    uint16_t bitwise =
        BitwiseCrc(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), 0);
    EXPECT_EQ(bitwise, c.crc);
  }
}

TEST(Crc16Test, ContinuesAcrossBlocks) {
  uint16_t head = Crc16("123", 3, 0);
  EXPECT_EQ(Crc16("456789", 6, head), 0xBB3D);
  EXPECT_EQ(Crc16("", 0, 0x1234), 0x1234);
}

// The table-driven path must give the bitwise definition's result for every
// length, start offset and start value, including the tails around each group
// of 16 bytes.
TEST(Crc16Test, MatchesBitwiseDefinitionAtEveryLengthAndAlignment) {
  std::vector<uint8_t> bytes = Pattern(200);
  for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8C21}}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t length = 0; offset + length <= 150; ++length) {
        ASSERT_EQ(Crc16(bytes.data() + offset, length, start),
                  BitwiseCrc(bytes.data() + offset, length, start))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
}

// Long inputs take the cache-line loop first; its hand-over to the shorter
// loops must lose no byte.
TEST(Crc16Test, MatchesBitwiseDefinitionOnLongInputs) {
  std::vector<uint8_t> bytes = Pattern(20000);
  for (size_t length :
       {2047, 2048, 2111, 2112, 2113, 2127, 2128, 2129, 2175, 2176, 2177, 4321, 10007, 19990}) {
    for (size_t offset : {0, 1, 7}) {
      ASSERT_EQ(Crc16(bytes.data() + offset, length, 0x55AA),
                BitwiseCrc(bytes.data() + offset, length, 0x55AA))
          << "offset " << offset << " length " << length;
    }
  }
}

// The carry-less paths fold 256, 64 and 16 bytes at a time and hand the
// rest to the table: every length around those steps, every alignment and
// the running CRC's entry into the first register must come out as the
// bitwise definition says.
TEST(Crc16Test, CarrylessPathsMatchBitwiseDefinition) {
  struct Path {
    const char* name;
    bool available;
    uint16_t (*crc)(const uint8_t*, size_t, uint16_t);
  };
  const Path paths[] = {
      {"carry-less", crc16_internal::CarrylessAvailable(), crc16_internal::CarrylessCrc16},
      {"wide carry-less", crc16_internal::WideCarrylessAvailable(),
       crc16_internal::WideCarrylessCrc16},
  };
  std::vector<uint8_t> bytes = Pattern(5000);
  for (const Path& path : paths) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8C21}}) {
      for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 600; ++length) {
          ASSERT_EQ(path.crc(bytes.data() + offset, length, start),
                    BitwiseCrc(bytes.data() + offset, length, start))
              << "offset " << offset << " length " << length << " start " << start;
        }
      }
    }
    for (size_t length : {1023, 1024, 1025, 4095, 4097, 4984}) {
      ASSERT_EQ(path.crc(bytes.data() + 3, length, 0x1D0F),
                BitwiseCrc(bytes.data() + 3, length, 0x1D0F))
          << "length " << length;
    }
    // All ones and all zeros: no lane may drop a carry-less product.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
      std::vector<uint8_t> flat(777, fill);
      EXPECT_EQ(path.crc(flat.data(), flat.size(), 0), BitwiseCrc(flat.data(), flat.size(), 0));
    }
  }
}

TEST(Crc16Test, StreamingEqualsOneShotForEverySplit) {
  std::vector<uint8_t> bytes = Pattern(1000);
  const uint16_t whole = Crc16(bytes.data(), bytes.size(), 0);
  for (size_t split = 0; split <= 130; ++split) {
    uint16_t crc = Crc16(bytes.data(), split, 0);
    ASSERT_EQ(Crc16(bytes.data() + split, bytes.size() - split, crc), whole) << split;
  }
  // Many uneven pieces in a row.
  uint16_t crc = 0;
  size_t at = 0;
  for (size_t piece = 1; at < bytes.size(); piece = piece * 3 % 37 + 1) {
    size_t take = std::min(piece, bytes.size() - at);
    crc = Crc16(bytes.data() + at, take, crc);
    at += take;
  }
  EXPECT_EQ(crc, whole);
}

TEST(Crc16Test, TextKeepsLeadingZeros) {
  struct Case {
    uint16_t crc;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {0x0000, "0000", "0000"}, {0x000B, "000b", "000B"}, {0x00E1, "00e1", "00E1"},
      {0x0A3F, "0a3f", "0A3F"}, {0xBB3D, "bb3d", "BB3D"}, {0xFFFF, "ffff", "FFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc16Text(c.crc), c.lower);
    EXPECT_EQ(Crc16TextUpper(c.crc), c.upper);
  }
}

}  // namespace
}  // namespace codes
