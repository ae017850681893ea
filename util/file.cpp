// The file layer's logic that is the same on every platform: path forms,
// the owner of an open file, full reads and writes, and text-line reading.
// The file-system calls are behind file_platform.h.
#include "util/file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/file_platform.h"

namespace util {

std::string NativePath(std::string_view path) {
  // The separator that is not native is the one replaced: on POSIX "a\b/c" becomes "a/b/c".
  const char foreign = kNativeSeparator == '/' ? '\\' : '/';
  std::string native(path);
  for (char& c : native) {
    if (c == foreign) c = kNativeSeparator;
  }
  return native;
}

int64_t FileSize(std::string_view path, std::string* why) {
  // File's destructor closes the descriptor once the size is taken.
  File file;
  if (file.OpenRead(path, why) != 0) return -1;
  return file.Size();
}

int RemoveFile(std::string_view path) { return NativeRemove(NativePath(path)); }

int ReplaceFile(std::string_view from, std::string_view to, std::string* why) {
  return NativeReplace(NativePath(from), NativePath(to), why);
}

int KeepOwnerAndBits(std::string_view from, std::string_view to, std::string* why) {
  // The reason is gathered locally and copied out only on failure, so *why stays untouched on
  // success.
  std::string reason;
  if (NativeKeepOwnerAndBits(NativePath(from), NativePath(to), &reason) == 0) return 0;
  if (why != nullptr) *why = std::move(reason);
  return -1;
}

int PermissionBits(std::string_view path, unsigned* bits, std::string* why) {
  std::string reason;
  int result = NativePermissionBits(NativePath(path), bits, &reason);
  if (result < 0 && why != nullptr) *why = std::move(reason);
  return result;
}

File::~File() { Close(); }

// The source's descriptor becomes -1 so its destructor closes nothing; the read-ahead moves along,
// so a half-read line continues in the new owner.
File::File(File&& other) noexcept
    : fd_(other.fd_),
      pending_(std::move(other.pending_)),
      pendingPos_(other.pendingPos_),
      atEnd_(other.atEnd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the file held now before taking the other's, so its descriptor is not lost.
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
  // Close also clears the read-ahead, so a reopened File never returns bytes buffered from the
  // previous file.
  Close();
  std::string reason;
  int fd = NativeOpenRead(NativePath(path), &reason);
  if (fd < 0 && why != nullptr) *why = std::move(reason);
  if (fd < 0) return -1;
  fd_ = fd;
  return 0;
}

int File::CreateTempBeside(std::string_view destination, std::string* tempPath,
                           NewFileAccess access, std::string* why) {
  Close();
  // The temporary's name is the destination's name, ".part-" and a unique suffix made by the
  // platform.
  int fd = NativeCreateUnique(NativePath(destination) + ".part-", tempPath, access);
  if (fd < 0) {
    if (why != nullptr) *why = NativeErrorText();
    return -1;
  }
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

// Loops because Read may return fewer bytes than asked; a 0 ends the loop early, so a count below
// size means the file ended.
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
      // Takes up to the line's end but never past room + 1 bytes in *line: with limit 10, room is
      // 12, and a 20-byte line stops at 13 bytes and returns -2 below.
      size_t take = std::min(end - pendingPos_, room + 1 - line->size());
      line->append(pending_, pendingPos_, take);
      pendingPos_ += take;
      if (line->size() > room) return -2;
      // Only a found LF ends the line here; without one the chunk ran out and the next chunk
      // continues the same line.
      if (pendingPos_ == end && newline != std::string::npos) break;
    }
    // At the end of the file the loop stops with whatever was gathered, which may be a last line
    // without LF.
    if (atEnd_) break;
    // Read into the stack, not into a string made long first: that would
    // clear its bytes on every refill.
    char chunk[16 * 1024];
    int64_t n = Read(chunk, sizeof chunk);
    if (n < 0) return -1;
    // A read of 0 leaves pending_ empty and sets atEnd_, so the next pass stops.
    pending_.assign(chunk, static_cast<size_t>(n));
    pendingPos_ = 0;
    if (n == 0) atEnd_ = true;
    // Bytes after the Ctrl-Z are dropped and the file counts as ended; on POSIX the constant is
    // false.
    if (kNativeTextEndsAtCtrlZ) {
      size_t mark = pending_.find('\x1a');
      if (mark != std::string::npos) {
        pending_.resize(mark);
        atEnd_ = true;
      }
    }
  }
  // Empty only when nothing was left: a blank line still holds its LF.
  if (line->empty()) return 0;
  size_t size = line->size();
  // A CR LF end becomes LF by erasing the CR; a lone CR stays in the text.
  if (size >= 2 && (*line)[size - 1] == '\n' && (*line)[size - 2] == '\r') {
    line->erase(size - 2, 1);
  }
  // The LF is not counted: with limit 10, "0123456789\n" returns 1, while eleven text bytes return
  // -2.
  if (line->size() - (line->back() == '\n' ? 1 : 0) > limit) return -2;
  return 1;
}

int File::Write(const void* bytes, size_t size, std::string* why) {
  if (fd_ < 0) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  // A write may take only part of the bytes, so the loop advances past what was written until all
  // of it is.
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
  // A zero size succeeds without a platform call; a negative size or a closed file fails.
  return size == 0 ? 0 : NativeReserve(fd_, size);
}

int File::Close() {
  // The read-ahead is reset even with nothing open; fd_ becomes -1 whether or not the close
  // succeeded, so a failed close is never repeated.
  pending_.clear();
  pendingPos_ = 0;
  atEnd_ = false;
  if (fd_ < 0) return 0;
  int rc = NativeClose(fd_);
  fd_ = -1;
  return rc;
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
  // Once the end was seen, no further read is made and each call returns 0.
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
  // A read of 0 also marks the end, so later Fill calls return 0 at once.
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
    // Bytes past limit are read past, not stored; cut records that some were dropped.
    size_t room = limit > line->size() ? limit - line->size() : 0;
    size_t take = std::min(room, length);
    line->append(start, take);
    if (take < length) cut = true;
    // position_ moves past the LF itself, so the next call starts on the following line.
    position_ += newline == nullptr ? available : length + 1;
    ended = newline != nullptr;
  }
  // No bytes at all means end of file; an empty line counts, since its LF was seen.
  if (!sawAny) return 0;
  // Only a whole, uncut line gets its LF back, with a CR before it removed.
  if (ended && !cut) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
    line->push_back('\n');
  }
  // With limit 8, "abcdef\n" is returned whole, while "abcdefg\n" becomes "abcdefg": eight bytes
  // with LF exceed limit - 1, so the LF is cut off.
  if (cut || line->size() > limit - 1) line->resize(limit - 1);
  return 1;
}

std::string FolderOfPath(std::string_view path) {
  std::string native = NativePath(path);
  // Where the separator is '\', '/' counts too; on POSIX NativePath has already made every
  // separator '/'.
  size_t separator = native.find_last_of(kNativeSeparator == '/' ? "/" : "\\/");
  // A bare name gives ".", "/x" gives "/", and "x/y" gives "x".
  if (separator == std::string::npos) return ".";
  if (separator == 0) return native.substr(0, 1);
  return native.substr(0, separator);
}

}  // namespace util
