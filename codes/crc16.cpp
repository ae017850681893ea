#include "codes/crc16.h"

#include <array>

#include "codes/crc16_internal.h"

namespace codes {
namespace {

constexpr uint16_t kPolynomial = 0xA001;  // 0x8005 reflected

constexpr uint16_t BitwiseByte(uint8_t byte, uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    bool differ = ((byte ^ crc) & 1) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (differ) crc = static_cast<uint16_t>(crc ^ kPolynomial);
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}

// kTables[k][b] is the CRC contribution of byte b followed by k zero bytes,
// starting from 0. With them 16 input bytes fold into the CRC at once: the
// byte at position j of the group goes through table 15 - j.
using Tables = std::array<std::array<uint16_t, 256>, 16>;

constexpr Tables BuildTables() {
  Tables tables{};
  for (unsigned b = 0; b < 256; ++b) {
    tables[0][b] = BitwiseByte(static_cast<uint8_t>(b), 0);
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      uint16_t previous = tables[k - 1][b];
      tables[k][b] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
    }
  }
  return tables;
}

constexpr Tables kTables = BuildTables();

inline uint16_t TableByte(uint8_t byte, uint16_t crc) {
  return static_cast<uint16_t>((crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF]);
}

// Returns crc advanced over the 16 bytes at p. The bytes are loaded one at a
// time, so neither the alignment of p nor the byte order of the machine
// matters.
inline uint32_t FoldSixteen(uint32_t crc, const uint8_t* p) {
  crc ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
  return kTables[15][crc & 0xFF] ^ kTables[14][crc >> 8] ^ kTables[13][p[2]] ^ kTables[12][p[3]] ^
         kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^ kTables[8][p[7]] ^
         kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^ kTables[4][p[11]] ^
         kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^ kTables[0][p[15]];
}

constexpr size_t kLine = 64;
constexpr size_t kPrefetchDistance = 2048;

// Asks the processor to start loading the cache line at p. The table loop
// runs faster than the hardware prefetcher alone brings a long input in from
// main memory; inputs already in the cache lose nothing by it.
inline void PrefetchForRead(const uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

std::string FourHexDigits(uint16_t crc, const char* digits) {
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = digits[crc & 0xF];
    crc = static_cast<uint16_t>(crc >> 4);
  }
  return text;
}

}  // namespace

uint16_t Crc16Byte(uint8_t byte, uint16_t crc) { return BitwiseByte(byte, crc); }

namespace crc16_internal {

uint16_t TableCrc16(const uint8_t* p, size_t length, uint16_t start) {
  uint32_t crc = start;
  // Long inputs: one cache line per pass, with the line kPrefetchDistance
  // ahead requested in time. The bound keeps every pointer inside the input.
  while (length >= kLine + kPrefetchDistance) {
    PrefetchForRead(p + kPrefetchDistance);
    for (size_t group = 0; group < kLine / 16; ++group) {
      crc = FoldSixteen(crc, p);
      p += 16;
    }
    length -= kLine;
  }
  while (length >= 16) {
    crc = FoldSixteen(crc, p);
    p += 16;
    length -= 16;
  }
  uint16_t rest = static_cast<uint16_t>(crc);
  while (length-- > 0) rest = TableByte(*p++, rest);
  return rest;
}

}  // namespace crc16_internal

uint16_t Crc16(const void* bytes, size_t length, uint16_t start) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (length >= crc16_internal::kCarrylessThreshold) {
    // Asked once per process: the processor does not change under it.
    static const bool wide = crc16_internal::WideCarrylessAvailable();
    if (wide) return crc16_internal::WideCarrylessCrc16(p, length, start);
    static const bool carryless = crc16_internal::CarrylessAvailable();
    if (carryless) return crc16_internal::CarrylessCrc16(p, length, start);
  }
  return crc16_internal::TableCrc16(p, length, start);
}

std::string Crc16Text(uint16_t crc) { return FourHexDigits(crc, "0123456789abcdef"); }

std::string Crc16TextUpper(uint16_t crc) { return FourHexDigits(crc, "0123456789ABCDEF"); }

}  // namespace codes
