// POSIX side of the file layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "util/file.h"
#include "util/file_platform.h"

namespace util {

const char kNativeSeparator = '/';

const bool kNativeTextEndsAtCtrlZ = false;

int LocalTime(std::time_t when, std::tm* out) {
  return ::localtime_r(&when, out) != nullptr ? 0 : -1;
}

int NativeRemove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -1; }

int NativeReplace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int NativeOpenRead(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int NativeCreateUnique(const std::string& base, std::string* path) {
  std::string pattern = base + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // mkostemp creates the file readable only by its owner; give it the mode an
  // ordinary new file gets.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  *path = pattern;
  return fd;
}

int NativeCreate(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

int64_t NativeSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t NativeRead(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno != EINTR) return -1;
  }
}

int64_t NativeWrite(int fd, const void* bytes, size_t size) {
  for (;;) {
    ssize_t n = ::write(fd, bytes, size);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno != EINTR) return -1;
  }
}

int NativeSync(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }

int NativeStartWriteback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : -1;
#else
  (void)fd;
  return 0;
#endif
}

int NativeReserve(int fd, int64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  // A file system without reservations is no failure: the writes allocate.
  return errno == EOPNOTSUPP ? 0 : -1;
#else
  (void)fd;
  (void)size;
  return 0;
#endif
}

int NativeClose(int fd) { return ::close(fd) == 0 ? 0 : -1; }

}  // namespace util
