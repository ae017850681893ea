#include "transfer/file_fingerprint.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "codes/fingerprint.h"
#include "util/file.h"

namespace transfer {
namespace {

// Large reads keep the per-call cost of the file layer small next to the cost
// of hashing. A smaller file is read in a block of about its size (never less
// than kMinReadBlock, so that a file whose size the system does not know is
// still read in sensible pieces): most files listed for a download are small.
constexpr size_t kReadBlock = size_t{1} << 20;
constexpr size_t kMinReadBlock = size_t{4} << 10;

}  // namespace

int FileFingerprint(std::string_view path, std::string* fingerprint) {
  util::File file;
  if (file.OpenRead(path) != 0) return -1;
  // The block only sets the size of the reads: the file is read to its end
  // whatever its size said.
  const size_t block = static_cast<size_t>(std::clamp<int64_t>(
      file.Size(), static_cast<int64_t>(kMinReadBlock), static_cast<int64_t>(kReadBlock)));
  // A file that fits the smallest block is read into the stack.
  uint8_t local[kMinReadBlock];
  std::unique_ptr<uint8_t[]> large;
  if (block > kMinReadBlock) large = std::make_unique_for_overwrite<uint8_t[]>(block);
  uint8_t* buffer = large ? large.get() : local;
  codes::FingerprintStream stream(path);
  for (;;) {
    int64_t count = file.ReadFull(buffer, block);
    if (count < 0) return -1;
    if (count == 0) break;
    stream.Update(buffer, static_cast<size_t>(count));
  }
  *fingerprint = stream.Finish();
  return 0;
}

}  // namespace transfer
