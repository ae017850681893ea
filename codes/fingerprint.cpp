#include "codes/fingerprint.h"

#include "util/path.h"
#include "util/text.h"

namespace codes {

FingerprintStream::FingerprintStream(std::string_view name) {
  std::string lowered = util::FinalComponent(name);
  util::LowerInPlace(lowered);
  md5_.Update(lowered.data(), lowered.size());
}

void FingerprintStream::Update(const void* bytes, size_t length) { md5_.Update(bytes, length); }

std::string FingerprintStream::Finish() {
  uint8_t digest[16];
  md5_.Final(digest);
  std::string text = HexLower(digest, sizeof digest);
  util::UpperInPlace(text);
  return text;
}

std::string FingerprintOf(std::string_view name, std::string_view content) {
  FingerprintStream stream(name);
  stream.Update(content.data(), content.size());
  return stream.Finish();
}

}  // namespace codes
