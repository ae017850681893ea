// Windows side of the file layer: the C runtime's descriptors, always in
// binary (untranslated) mode, so that bytes are written exactly as given;
// text-mode reading is done by File::ReadTextLine.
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
#include "util/file_platform.h"

namespace util {
namespace {

// Longest single read or write the C runtime takes.
constexpr size_t kChunkLimit = 1u << 30;

int OpenNative(const std::string& native, int flags, int* fd) {
  return ::_sopen_s(fd, native.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) == 0
             ? 0
             : -1;
}

}  // namespace

const char kNativeSeparator = '\\';

const bool kNativeTextEndsAtCtrlZ = true;

int LocalTime(std::time_t when, std::tm* out) { return ::localtime_s(out, &when) == 0 ? 0 : -1; }

int NativeRemove(const std::string& path) { return ::DeleteFileA(path.c_str()) ? 0 : -1; }

int NativeReplace(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : -1;
}

int NativeOpenRead(const std::string& path) {
  int fd = -1;
  if (OpenNative(path, _O_RDONLY, &fd) != 0) return -1;
  struct _stati64 info {};
  if (::_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return -1;
  }
  return fd;
}

int NativeCreateUnique(const std::string& base, std::string* path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base;
    for (int i = 0; i < 6; ++i) {
      unsigned int random = 0;
      if (::rand_s(&random) != 0) return -1;
      candidate += kLetters[random % (sizeof kLetters - 1)];
    }
    int fd = -1;
    if (OpenNative(candidate, _O_WRONLY | _O_CREAT | _O_EXCL, &fd) == 0) {
      *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int NativeCreate(const std::string& path) {
  int fd = -1;
  if (OpenNative(path, _O_WRONLY | _O_CREAT | _O_TRUNC, &fd) != 0) return -1;
  return fd;
}

int64_t NativeSize(int fd) {
  struct _stati64 info {};
  if (::_fstati64(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t NativeRead(int fd, void* buffer, size_t size) {
  if (size > kChunkLimit) size = kChunkLimit;
  int n = ::_read(fd, buffer, static_cast<unsigned int>(size));
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

int64_t NativeWrite(int fd, const void* bytes, size_t size) {
  size_t chunk = size > kChunkLimit ? kChunkLimit : size;
  int n = ::_write(fd, bytes, static_cast<unsigned int>(chunk));
  return n <= 0 ? -1 : static_cast<int64_t>(n);
}

int NativeSync(int fd) { return ::_commit(fd) == 0 ? 0 : -1; }

// Windows offers no asynchronous flush of a file's data; Sync does it all.
int NativeStartWriteback(int /*fd*/) { return 0; }

// The writes allocate as they go.
int NativeReserve(int /*fd*/, int64_t /*size*/) { return 0; }

int NativeClose(int fd) { return ::_close(fd) == 0 ? 0 : -1; }

}  // namespace util
