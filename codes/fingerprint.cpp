#include "codes/fingerprint.h"

#include <memory>

#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace codes {
namespace {

// Large reads keep the per-call cost of the file layer small next to the cost
// of hashing.
constexpr size_t kReadBlock = size_t{1} << 20;

}  // namespace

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

int FileFingerprint(std::string_view path, std::string* fingerprint) {
  util::File file;
  if (file.OpenRead(path) != 0) return -1;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock);
  FingerprintStream stream(path);
  for (;;) {
    int64_t count = file.ReadFull(buffer.get(), kReadBlock);
    if (count < 0) return -1;
    if (count == 0) break;
    stream.Update(buffer.get(), static_cast<size_t>(count));
  }
  *fingerprint = stream.Finish();
  return 0;
}

}  // namespace codes
