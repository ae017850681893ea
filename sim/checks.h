// The simulator's own CRC-16 and download fingerprint. They are written here,
// apart from the tool's codes/, so that the terminal side of every end-to-end
// test checks what the tool sends against an independent implementation: a
// fault in the tool's codes cannot pass on both sides.
//
// CRC-16/ARC: width 16, polynomial 0x8005 (0xA001 reflected), initial value
// 0x0000, input and output reflected, final xor 0x0000; check value: the
// ASCII digits "123456789" give 0xBB3D. Computed a byte at a time from a
// table of the bit-by-bit steps of each byte value.
//
// Fingerprint: MD5 (RFC 1321, libmd) of the file's name, ASCII letters
// lower-cased, followed by the file's bytes, as 32 upper-case hexadecimal
// digits. "Probe.TXT" holding "abc" gives A93171B6DF25935B5CEDC502F0EC4A8A.
#ifndef ZUBRINOX_SIM_CHECKS_H_
#define ZUBRINOX_SIM_CHECKS_H_

#include <md5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// Returns the CRC of bytes continued from crc: pass 0 for a fresh checksum,
// or the previous result to go on over the next piece of the same stream.
uint16_t Crc16(std::string_view bytes, uint16_t crc);

// Returns crc as four hexadecimal digits, upper-case or lower-case.
std::string Crc16Hex(uint16_t crc, bool upperCase);

// The fingerprint of content that arrives piece by piece: construct with the
// name, Update with the bytes in order, then Finish once.
class Fingerprint {
 public:
  // Starts a fingerprint for content stored under name; of a path only the
  // final component counts (after the last '/' or '\', or after a drive
  // letter and its colon).
  explicit Fingerprint(std::string_view name);

  void Update(std::string_view bytes);

  // Returns the 32 upper-case digits; the object must not be used afterwards.
  std::string Finish();

 private:
  MD5_CTX md5_;
};

// Returns the fingerprint of content stored under name, in one go.
std::string FingerprintOf(std::string_view name, std::string_view content);

}  // namespace sim

#endif  // ZUBRINOX_SIM_CHECKS_H_
