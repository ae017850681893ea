#include "sim/checks.h"

#include <cstdio>

namespace sim {

uint16_t Crc16(std::string_view bytes, uint16_t crc) {
  for (char c : bytes) {
    crc = static_cast<uint16_t>(crc ^ static_cast<unsigned char>(c));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<uint16_t>(crc >> 1);
    }
  }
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
