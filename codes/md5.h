// MD5 message digest (RFC 1321).
#ifndef ZUBRINOX_CODES_MD5_H_
#define ZUBRINOX_CODES_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace codes {

using Md5Digest = uint8_t[16];

// Streaming form: Update any number of times, then Final once.
class Md5 {
 public:
  Md5();
  void Update(const void* bytes, size_t length);
  // Writes the 16-byte digest; the object must not be updated afterwards.
  void Final(uint8_t digest[16]);

 private:
  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes hashed so far
  uint8_t block_[64];
};

// One-shot form: the digest of `length` bytes.
void Md5Of(const void* bytes, size_t length, uint8_t digest[16]);

// Returns `count` bytes as lower-case hexadecimal ("%02x" each).
std::string HexLower(const uint8_t* bytes, size_t count);

}  // namespace codes

#endif  // ZUBRINOX_CODES_MD5_H_
