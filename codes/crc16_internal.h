// The two ways the CRC-16 is computed, for the dispatcher in crc16.cpp and
// for the tests that hold them against each other.
#ifndef ZUBRINOX_CODES_CRC16_INTERNAL_H_
#define ZUBRINOX_CODES_CRC16_INTERNAL_H_

#include <cstddef>
#include <cstdint>

namespace codes {
namespace crc16_internal {

// Table-driven, on every processor.
uint16_t TableCrc16(const uint8_t* bytes, size_t length, uint16_t start);

// True when this processor multiplies without carries (x86 PCLMULQDQ), so
// that CarrylessCrc16 may run.
bool CarrylessAvailable();

// Folds 64 bytes at a time with carry-less multiplication and finishes with
// TableCrc16. Only when CarrylessAvailable().
uint16_t CarrylessCrc16(const uint8_t* bytes, size_t length, uint16_t start);

// True when the processor also multiplies four register pairs at once
// (VPCLMULQDQ with AVX-512), so that WideCarrylessCrc16 may run.
bool WideCarrylessAvailable();

// Folds 256 bytes at a time and finishes as CarrylessCrc16 does. Only when
// WideCarrylessAvailable().
uint16_t WideCarrylessCrc16(const uint8_t* bytes, size_t length, uint16_t start);

// Inputs at least this long take the carry-less path where it is available.
constexpr size_t kCarrylessThreshold = 128;

}  // namespace crc16_internal
}  // namespace codes

#endif  // ZUBRINOX_CODES_CRC16_INTERNAL_H_
