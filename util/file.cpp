// The file layer's logic that is the same on every platform: path forms,
// the owner of an open file, full reads and writes, and text-line reading.
// The file-system calls are behind file_platform.h.
#include "util/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "util/file_platform.h"
#include "util/termination.h"

namespace util {
namespace {

// The sync step that tests made fail (FailSyncForTesting).
SyncStep failingSync = SyncStep::kNone;

// Fails as a failing device would when tests made syncs at `step` fail.
bool SyncFailsForTesting(SyncStep step) {
  if (step == SyncStep::kNone || step != failingSync) return false;
  errno = EIO;
  return true;
}

// The text that names a lack of room.
std::string NoRoomText(int64_t needed, int64_t free) {
  return "nicht genug Platz: " + std::to_string(needed) + " Bytes noetig, " + std::to_string(free) +
         " Bytes frei";
}

// Reserves room for `size` bytes over the open file fd without touching its
// bytes: as a reservation where the file system offers one, else by
// comparing with its free space. Returns 0, or -1 with *why set.
int ReserveOver(int fd, int64_t size, std::string* why) {
  int reserved = NativeReserveExact(fd, size);
  if (reserved == 1) return 0;
  std::string reason = NativeErrorText();
  int64_t needed = size - std::max<int64_t>(NativeAllocated(fd), 0);
  int64_t free = NativeFreeSpace(fd);
  if (needed > 0 && free >= 0 && needed > free) {
    *why = NoRoomText(needed, free);
    return -1;
  }
  if (reserved == 0) return 0;
  *why = reason;
  return -1;
}

}  // namespace

void FailSyncForTesting(SyncStep step) { failingSync = step; }

int SyncAt(SyncStep step, int fd) {
  if (SyncFailsForTesting(step)) return -1;
  return NativeSync(fd);
}

int SyncFolderAt(const std::string& folder) {
  if (SyncFailsForTesting(SyncStep::kFolder)) return -1;
  return NativeSyncFolder(folder);
}

std::string NativePath(std::string_view path) {
  const char foreign = kNativeSeparator == '/' ? '\\' : '/';
  std::string native(path);
  for (char& c : native) {
    if (c == foreign) c = kNativeSeparator;
  }
  return native;
}

int64_t FileSize(std::string_view path, std::string* why) {
  File file;
  if (file.OpenRead(path, why) != 0) return -1;
  return file.Size();
}

int RemoveFile(std::string_view path) { return NativeRemove(NativePath(path)); }

int ReplaceFile(std::string_view from, std::string_view to) {
  return NativeReplace(NativePath(from), NativePath(to));
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_),
      pending_(std::move(other.pending_)),
      pendingPos_(other.pendingPos_),
      atEnd_(other.atEnd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pending_ = std::move(other.pending_);
    pendingPos_ = other.pendingPos_;
    atEnd_ = other.atEnd_;
    other.fd_ = -1;
  }
  return *this;
}

int File::OpenRead(std::string_view path, std::string* why) {
  Close();
  std::string reason;
  int fd = NativeOpenRead(NativePath(path), &reason);
  if (fd < 0 && why != nullptr) *why = std::move(reason);
  if (fd < 0) return -1;
  fd_ = fd;
  return 0;
}

int File::CreateTempBeside(std::string_view destination, std::string* tempPath) {
  Close();
  int fd = NativeCreateUnique(NativePath(destination) + ".part-", tempPath);
  if (fd < 0) return -1;
  fd_ = fd;
  return 0;
}

int File::Create(std::string_view path) {
  Close();
  int fd = NativeCreate(NativePath(path));
  if (fd < 0) return -1;
  fd_ = fd;
  return 0;
}

int64_t File::Size() const {
  if (fd_ < 0) return -1;
  return NativeSize(fd_);
}

int64_t File::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  return NativeRead(fd_, buffer, size);
}

int64_t File::ReadFull(void* buffer, size_t size) {
  size_t total = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (total < size) {
    int64_t n = Read(bytes + total, size - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(total);
}

int File::ReadTextLine(std::string* line, size_t limit) {
  line->clear();
  // Room for the text and a CR LF line end; a byte past it shows a line too
  // long without reading the rest of it.
  const size_t room = limit > SIZE_MAX - 3 ? SIZE_MAX - 1 : limit + 2;
  for (;;) {
    if (pendingPos_ < pending_.size()) {
      size_t newline = pending_.find('\n', pendingPos_);
      size_t end = newline == std::string::npos ? pending_.size() : newline + 1;
      size_t take = std::min(end - pendingPos_, room + 1 - line->size());
      line->append(pending_, pendingPos_, take);
      pendingPos_ += take;
      if (line->size() > room) return -2;
      if (pendingPos_ == end && newline != std::string::npos) break;
    }
    if (atEnd_) break;
    // Read into the stack, not into a string made long first: that would
    // clear its bytes on every refill.
    char chunk[16 * 1024];
    int64_t n = Read(chunk, sizeof chunk);
    if (n < 0) return -1;
    pending_.assign(chunk, static_cast<size_t>(n));
    pendingPos_ = 0;
    if (n == 0) atEnd_ = true;
    if (kNativeTextEndsAtCtrlZ) {
      size_t mark = pending_.find('\x1a');
      if (mark != std::string::npos) {
        pending_.resize(mark);
        atEnd_ = true;
      }
    }
  }
  if (line->empty()) return 0;
  size_t size = line->size();
  if (size >= 2 && (*line)[size - 1] == '\n' && (*line)[size - 2] == '\r') {
    line->erase(size - 2, 1);
  }
  if (line->size() - (line->back() == '\n' ? 1 : 0) > limit) return -2;
  return 1;
}

int File::Write(const void* bytes, size_t size, std::string* why) {
  if (fd_ < 0) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    int64_t n = NativeWrite(fd_, p, size);
    if (n < 0) {
      if (why != nullptr) *why = NativeErrorText();
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int File::Sync() {
  if (fd_ < 0) return -1;
  return NativeSync(fd_);
}

int File::StartWriteback() {
  if (fd_ < 0) return -1;
  return NativeStartWriteback(fd_);
}

int File::Reserve(int64_t size) {
  if (fd_ < 0 || size < 0) return -1;
  return size == 0 ? 0 : NativeReserve(fd_, size);
}

int File::Close() {
  pending_.clear();
  pendingPos_ = 0;
  atEnd_ = false;
  if (fd_ < 0) return 0;
  int rc = NativeClose(fd_);
  fd_ = -1;
  return rc;
}

Replacement::~Replacement() { Abandon(); }

int Replacement::WaitInPlace(int target, int content) {
  if (content < 0) {
    NativeClose(target);
    return -1;
  }
  targetFd_ = target;
  kind_ = Kind::kInPlace;
  content_.fd_ = content;
  return 0;
}

bool Replacement::Durable(std::string* why) {
  if (kind_ != Kind::kNone && content_.IsOpen() && SyncAt(SyncStep::kContent, content_.fd_) == 0) {
    return true;
  }
  if (why != nullptr) *why = NativeErrorText();
  Abandon();
  return false;
}

int Replacement::CheckRoom(int64_t bytes, std::string* why) const {
  auto shortOf = [why](int fd, int64_t needed) {
    if (fd < 0 || needed <= 0) return false;
    int64_t free = NativeFreeSpace(fd);
    if (free < 0 || needed <= free) return false;
    *why = NoRoomText(needed, free);
    return true;
  };
  if (shortOf(content_.fd_, bytes)) return -1;
  // In place the old file's own storage is written over.
  if (kind_ == Kind::kInPlace &&
      shortOf(targetFd_, bytes - std::max<int64_t>(NativeAllocated(targetFd_), 0))) {
    return -1;
  }
  return 0;
}

int Replacement::CommitInPlace(std::string* why) {
  const int64_t size = NativeSize(content_.fd_);
  std::string reason;
  int result = -1;
  // Runs that write this file take turns from here until it is synced; the
  // room for all of the new content is taken before its first byte goes
  // over the old ones.
  if (size < 0 || NativeLock(targetFd_) != 0) {
    reason = NativeErrorText();
  } else if (ReserveOver(targetFd_, size, &reason) == 0) {
    result = CopyContentOver(content_.fd_, targetFd_);
    if (result != 0) reason = NativeErrorText();
  }
  // The lock goes with the descriptor.
  if (NativeClose(targetFd_) != 0 && result == 0) {
    result = -1;
    reason = NativeErrorText();
  }
  targetFd_ = -1;
  Abandon();
  if (result != 0 && why != nullptr) *why = reason;
  return result;
}

void Replacement::Abandon() {
  content_.Close();
  if (targetFd_ >= 0) NativeClose(targetFd_);
  targetFd_ = -1;
  if (!tempPath_.empty()) {
    NativeRemove(tempPath_);
    SetFileToRemoveOnStop("");
    tempPath_.clear();
  }
  kind_ = Kind::kNone;
}

int CopyContentOver(int from, int to) {
  if (NativeRewind(from) != 0 || NativeRewind(to) != 0) return -1;
  std::vector<char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    int64_t n = NativeRead(from, buffer.data(), buffer.size());
    if (n < 0) return -1;
    if (n == 0) break;
    for (int64_t done = 0; done < n;) {
      int64_t written = NativeWrite(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (written <= 0) return -1;
      done += written;
    }
    total += n;
  }
  // A longer old file's tail goes.
  return NativeTruncate(to, total) == 0 && SyncAt(SyncStep::kTarget, to) == 0 ? 0 : -1;
}

int BoundedLineReader::Open(std::string_view path, std::string* why) {
  filled_ = 0;
  position_ = 0;
  atEnd_ = false;
  return file_.OpenRead(path, why);
}

int64_t BoundedLineReader::Fill() {
  position_ = 0;
  filled_ = 0;
  if (atEnd_) return 0;
  // Made once: a string made long again for every refill would clear its
  // bytes each time.
  if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
  int64_t n = file_.Read(buffer_.data(), buffer_.size());
  if (n < 0) return -1;
  filled_ = static_cast<size_t>(n);
  if (kNativeTextEndsAtCtrlZ) {
    const char* mark = static_cast<const char*>(std::memchr(buffer_.data(), '\x1a', filled_));
    if (mark != nullptr) {
      filled_ = static_cast<size_t>(mark - buffer_.data());
      atEnd_ = true;
    }
  }
  if (n == 0) atEnd_ = true;
  return static_cast<int64_t>(filled_);
}

int BoundedLineReader::ReadLine(size_t limit, std::string* line) {
  line->clear();
  // Up to `limit` bytes before the LF are kept: one more than a line may
  // have, to tell a CR that ends a CR LF line from one a longer line goes on
  // behind.
  bool cut = false;
  bool sawAny = false;
  bool ended = false;
  while (!ended) {
    if (position_ >= filled_) {
      int64_t n = Fill();
      if (n < 0) return -1;
      if (n == 0) {
        if (atEnd_) break;
        continue;
      }
    }
    sawAny = true;
    const char* start = buffer_.data() + position_;
    size_t available = filled_ - position_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    size_t length = newline == nullptr ? available : static_cast<size_t>(newline - start);
    size_t room = limit > line->size() ? limit - line->size() : 0;
    size_t take = std::min(room, length);
    line->append(start, take);
    if (take < length) cut = true;
    position_ += newline == nullptr ? available : length + 1;
    ended = newline != nullptr;
  }
  if (!sawAny) return 0;
  if (ended && !cut) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
    line->push_back('\n');
  }
  if (cut || line->size() > limit - 1) line->resize(limit - 1);
  return 1;
}

std::string FolderOfPath(std::string_view path) {
  std::string native = NativePath(path);
  size_t separator = native.find_last_of(kNativeSeparator == '/' ? "/" : "\\/");
  if (separator == std::string::npos) return ".";
  if (separator == 0) return native.substr(0, 1);
  return native.substr(0, separator);
}

}  // namespace util
