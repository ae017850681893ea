// The file fingerprint sent with every download: the MD5 digest of the file's
// lower-cased name (its final path component) followed by the file's bytes,
// written as 32 upper-case hexadecimal digits.
#ifndef ZUBRINOX_CODES_FINGERPRINT_H_
#define ZUBRINOX_CODES_FINGERPRINT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "codes/md5.h"

namespace codes {

// Returns the fingerprint of content stored under the given name (a path or a
// bare name; only its final component counts).
std::string FingerprintOf(std::string_view name, std::string_view content);

// The fingerprint of content that arrives piece by piece: construct with the
// name, Update with the bytes in order, then Finish once. The result equals
// FingerprintOf(name, all bytes).
class FingerprintStream {
 public:
  // Starts a fingerprint for content stored under name (a path or a bare name;
  // only its final component counts).
  explicit FingerprintStream(std::string_view name);

  // Adds the next `length` bytes of the content.
  void Update(const void* bytes, size_t length);

  // Returns the 32 upper-case digits; the stream must not be used afterwards.
  std::string Finish();

 private:
  Md5 md5_;
};

}  // namespace codes

#endif  // ZUBRINOX_CODES_FINGERPRINT_H_
