#include "sim/checks.h"

#include <array>
#include <cstdio>

namespace sim {
namespace {

// The CRC of one byte's eight bits, shifted out one by one.
constexpr uint16_t ByteBits(uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                         : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// The eight bit steps of every byte value, worked out once, and from them
// the steps of a byte followed by 1 to 7 more, so that eight bytes take one
// round of look-ups: the simulator checks hundreds of megabytes in the
// benchmarks and must not be what they measure.
using ByteTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr ByteTables MakeByteTables() {
  ByteTables tables{};
  for (unsigned value = 0; value < 256; ++value) {
    tables[0][value] = ByteBits(static_cast<uint16_t>(value));
  }
  for (size_t k = 1; k < 8; ++k) {
    for (unsigned value = 0; value < 256; ++value) {
      uint16_t before = tables[k - 1][value];
      tables[k][value] = static_cast<uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
    }
  }
  return tables;
}

constexpr ByteTables kTables = MakeByteTables();

uint16_t OneByte(uint16_t crc, unsigned char byte) {
  return static_cast<uint16_t>((crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF]);
}

}  // namespace

uint16_t Crc16(std::string_view bytes, uint16_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    unsigned x = crc ^ (p[0] | (unsigned{p[1]} << 8));
    crc = static_cast<uint16_t>(kTables[7][x & 0xFF] ^ kTables[6][x >> 8] ^ kTables[5][p[2]] ^
                                kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
                                kTables[1][p[6]] ^ kTables[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = OneByte(crc, *p);
  return crc;
}

std::string Crc16Hex(uint16_t crc, bool upperCase) {
  char text[8];
  std::snprintf(text, sizeof text, upperCase ? "%04X" : "%04x", static_cast<unsigned>(crc));
  return text;
}

Fingerprint::Fingerprint(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  } else if (name.size() >= 2 && name[1] == ':' &&
             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  MD5Init(&md5_);
  Update(lowered);
}

void Fingerprint::Update(std::string_view bytes) {
  MD5Update(&md5_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Fingerprint::Finish() {
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &md5_);
  std::string text;
  for (uint8_t byte : digest) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
    text += pair;
  }
  return text;
}

std::string FingerprintOf(std::string_view name, std::string_view content) {
  Fingerprint fingerprint(name);
  fingerprint.Update(content);
  return fingerprint.Finish();
}

}  // namespace sim
