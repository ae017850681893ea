// Little-endian loads and stores of 32-bit words, for the digest and the
// cipher; no alignment needed, and one instruction on little-endian machines.
#ifndef ZUBRINOX_CODES_BYTE_ORDER_H_
#define ZUBRINOX_CODES_BYTE_ORDER_H_

#include <cstdint>

namespace codes {

inline uint32_t LoadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLittle32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace codes

#endif  // ZUBRINOX_CODES_BYTE_ORDER_H_
