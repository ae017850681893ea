// POSIX side of the file layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/file.h"

namespace util {

std::string NativePath(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

int64_t FileSize(std::string_view path) {
  File file;
  if (file.OpenRead(path) != 0) return -1;
  return file.Size();
}

int LocalTime(std::time_t when, std::tm* out) {
  return ::localtime_r(&when, out) != nullptr ? 0 : -1;
}

int RemoveFile(std::string_view path) {
  std::string native = NativePath(path);
  return ::unlink(native.c_str()) == 0 ? 0 : -1;
}

int ReplaceFile(std::string_view from, std::string_view to) {
  std::string nativeFrom = NativePath(from);
  std::string nativeTo = NativePath(to);
  return ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0 ? 0 : -1;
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
  std::string native = NativePath(path);
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  return 0;
}

int File::CreateTempBeside(std::string_view destination, std::string* tempPath) {
  Close();
  std::string pattern = NativePath(destination) + ".part-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // mkostemp creates the file readable only by its owner; give it the mode an
  // ordinary new file gets.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  fd_ = fd;
  *tempPath = pattern;
  return 0;
}

int File::Create(std::string_view path) {
  Close();
  std::string native = NativePath(path);
  int fd;
  do {
    fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  fd_ = fd;
  return 0;
}

int64_t File::Size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t File::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno != EINTR) return -1;
  }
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
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int File::Sync() {
  if (fd_ < 0) return -1;
  return ::fsync(fd_) == 0 ? 0 : -1;
}

int File::StartWriteback() {
  if (fd_ < 0) return -1;
#ifdef SYNC_FILE_RANGE_WRITE
  return ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : -1;
#else
  return 0;
#endif
}

int File::Close() {
  pending_.clear();
  pendingPos_ = 0;
  atEnd_ = false;
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : -1;
}

}  // namespace util
