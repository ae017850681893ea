// Windows side of the file layer: the C runtime's descriptors, always in
// binary (untranslated) mode, so that bytes are written exactly as given;
// text-mode reading is done by ReadTextLine.
#define _CRT_RAND_S  // rand_s
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
// <windows.h> names its own ReplaceFile, a macro that would rename ours.
#undef ReplaceFile

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "util/file.h"

namespace util {
namespace {

// Longest single read or write the C runtime takes.
constexpr size_t kChunkLimit = 1u << 30;

// The text-mode end-of-file mark (Ctrl-Z): a text-mode reader stops there.
constexpr char kTextEnd = '\x1a';

int OpenNative(const std::string& native, int flags, int* fd) {
  return ::_sopen_s(fd, native.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) == 0
             ? 0
             : -1;
}

}  // namespace

std::string NativePath(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

int64_t FileSize(std::string_view path) {
  File file;
  if (file.OpenRead(path) != 0) return -1;
  return file.Size();
}

int LocalTime(std::time_t when, std::tm* out) { return ::localtime_s(out, &when) == 0 ? 0 : -1; }

int RemoveFile(std::string_view path) {
  std::string native = NativePath(path);
  return ::DeleteFileA(native.c_str()) ? 0 : -1;
}

int ReplaceFile(std::string_view from, std::string_view to) {
  std::string nativeFrom = NativePath(from);
  std::string nativeTo = NativePath(to);
  return ::MoveFileExA(nativeFrom.c_str(), nativeTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : -1;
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

int File::OpenRead(std::string_view path) {
  Close();
  int fd = -1;
  if (OpenNative(NativePath(path), _O_RDONLY, &fd) != 0) return -1;
  struct _stati64 info {};
  if (::_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return -1;
  }
  fd_ = fd;
  return 0;
}

int File::CreateTempBeside(std::string_view destination, std::string* tempPath) {
  Close();
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string base = NativePath(destination) + ".part-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base;
    for (int i = 0; i < 6; ++i) {
      unsigned int random = 0;
      if (::rand_s(&random) != 0) return -1;
      candidate += kLetters[random % (sizeof kLetters - 1)];
    }
    int fd = -1;
    if (OpenNative(candidate, _O_WRONLY | _O_CREAT | _O_EXCL, &fd) == 0) {
      fd_ = fd;
      *tempPath = candidate;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int File::Create(std::string_view path) {
  Close();
  int fd = -1;
  if (OpenNative(NativePath(path), _O_WRONLY | _O_CREAT | _O_TRUNC, &fd) != 0) return -1;
  fd_ = fd;
  return 0;
}

int64_t File::Size() const {
  struct _stati64 info {};
  if (fd_ < 0 || ::_fstati64(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t File::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  if (size > kChunkLimit) size = kChunkLimit;
  int n = ::_read(fd_, buffer, static_cast<unsigned int>(size));
  return n < 0 ? -1 : static_cast<int64_t>(n);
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

int File::ReadTextLine(std::string* line) {
  line->clear();
  for (;;) {
    if (pendingPos_ < pending_.size()) {
      size_t newline = pending_.find('\n', pendingPos_);
      size_t end = newline == std::string::npos ? pending_.size() : newline + 1;
      line->append(pending_, pendingPos_, end - pendingPos_);
      pendingPos_ = end;
      if (newline != std::string::npos) break;
    }
    if (atEnd_) break;
    pending_.resize(64 * 1024);
    int64_t n = Read(pending_.data(), pending_.size());
    if (n < 0) return -1;
    pending_.resize(static_cast<size_t>(n));
    pendingPos_ = 0;
    if (n == 0) atEnd_ = true;
    // Text ends at a Ctrl-Z, as for every text-mode reader on this platform.
    size_t mark = pending_.find(kTextEnd);
    if (mark != std::string::npos) {
      pending_.resize(mark);
      atEnd_ = true;
    }
  }
  if (line->empty()) return 0;
  size_t size = line->size();
  if (size >= 2 && (*line)[size - 1] == '\n' && (*line)[size - 2] == '\r') {
    line->erase(size - 2, 1);
  }
  return 1;
}

int File::Write(const void* bytes, size_t size) {
  if (fd_ < 0) return -1;
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    size_t chunk = size > kChunkLimit ? kChunkLimit : size;
    int n = ::_write(fd_, p, static_cast<unsigned int>(chunk));
    if (n <= 0) return -1;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Windows offers no asynchronous flush of a file's data; Sync does it all.
int File::StartWriteback() { return IsOpen() ? 0 : -1; }

int File::Sync() {
  if (fd_ < 0) return -1;
  return ::_commit(fd_) == 0 ? 0 : -1;
}

int File::Close() {
  pending_.clear();
  pendingPos_ = 0;
  atEnd_ = false;
  if (fd_ < 0) return 0;
  int rc = ::_close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : -1;
}

}  // namespace util
