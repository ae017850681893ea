// CRC-16 over commands and payloads exchanged with a terminal.
//
// Parameters (CRC-16/ARC): width 16, polynomial 0x8005 (processed reflected
// as 0xA001), initial value 0x0000, input and output reflected, final xor
// 0x0000. Check value: the ASCII digits "123456789" give 0xBB3D.
#ifndef ZUBRINOX_CODES_CRC16_H_
#define ZUBRINOX_CODES_CRC16_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace codes {

// Returns crc advanced over one byte (least significant bit first).
uint16_t Crc16Byte(uint8_t byte, uint16_t crc);

// Returns the CRC of `length` bytes continued from `start`: pass 0 for a fresh
// checksum, or the previous result to go on over the next block of the same
// stream. A length of 0 returns start.
uint16_t Crc16(const void* bytes, size_t length, uint16_t start);

// Returns crc as four lower-case hexadecimal digits ("%04x").
std::string Crc16Text(uint16_t crc);

// Returns crc as four upper-case hexadecimal digits ("%04X").
std::string Crc16TextUpper(uint16_t crc);

}  // namespace codes

#endif  // ZUBRINOX_CODES_CRC16_H_
