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
#include <cstring>
#include <ctime>
#include <string>

#include "util/file.h"
#include "util/file_platform.h"
#include "util/replacement.h"
#include "util/termination.h"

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

// Creates a new file exclusively for reading and writing, shared so that it
// may be deleted while open (the stop handler removes it so); with
// `deleteOnClose` it vanishes with its last handle. Returns a descriptor or
// -1 (GetLastError tells why).
int CreateDeletable(const std::string& path, bool deleteOnClose) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (deleteOnClose ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

// Creates a new file named `base` followed by six random letters through
// `create(candidate, &fd)`, which returns false when the name is taken (try
// another) and true when it is done (*fd the descriptor, or -1 for a
// failure). Returns the descriptor with *path set, or -1.
template <typename Create>
int CreateUnique(const std::string& base, std::string* path, Create create) {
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
    if (!create(candidate, &fd)) continue;
    if (fd >= 0) *path = candidate;
    return fd;
  }
  return -1;
}

// A new file with a unique name (see CreateDeletable).
int CreateDeletableUnique(const std::string& base, bool deleteOnClose, std::string* path) {
  return CreateUnique(base, path, [deleteOnClose](const std::string& candidate, int* fd) {
    *fd = CreateDeletable(candidate, deleteOnClose);
    return *fd >= 0 || ::GetLastError() != ERROR_FILE_EXISTS;
  });
}

// The system's text for the last Windows error, without its line end.
std::string LastWindowsError() {
  DWORD error = ::GetLastError();
  char text[256] = {};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  return n > 0 ? std::string(text, n) : "Fehler " + std::to_string(error);
}

}  // namespace

const char kNativeSeparator = '\\';

const bool kNativeTextEndsAtCtrlZ = true;

int LocalTime(std::time_t when, std::tm* out) { return ::localtime_s(out, &when) == 0 ? 0 : -1; }

int NativeRemove(const std::string& path) { return ::DeleteFileA(path.c_str()) ? 0 : -1; }

int NativeReplace(const std::string& from, const std::string& to, std::string* why) {
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  if (why != nullptr) *why = LastWindowsError();
  return -1;
}

// A new file has its folder's default permissions; nothing is carried over.
int NativeKeepOwnerAndBits(const std::string&, const std::string&, std::string*) { return 0; }

// Windows keeps access lists, not permission bits: there is nothing to report.
int NativePermissionBits(const std::string&, unsigned*, std::string*) { return 0; }

int NativeOpenRead(const std::string& path, std::string* why) {
  int fd = -1;
  if (OpenNative(path, _O_RDONLY, &fd) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct _stati64 info {};
  if (::_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    *why = (info.st_mode & _S_IFMT) == _S_IFDIR ? "keine normale Datei, sondern ein Verzeichnis"
                                                : "keine normale Datei";
    ::_close(fd);
    return -1;
  }
  return fd;
}

// A new file gets the folder's default permissions whatever access is asked.
int NativeCreateUnique(const std::string& base, std::string* path, NewFileAccess) {
  return CreateUnique(base, path, [](const std::string& candidate, int* fd) {
    if (OpenNative(candidate, _O_WRONLY | _O_CREAT | _O_EXCL, fd) == 0) return true;
    *fd = -1;
    return errno != EEXIST;
  });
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

int NativeReserveExact(int fd, int64_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  int64_t current = NativeSize(fd);
  if (handle == INVALID_HANDLE_VALUE || current < 0) return -1;
  // An allocation below the file's size would cut it.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size > current ? size : current;
  if (::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
    return 1;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    errno = ENOSPC;
    return -1;
  }
  return 0;
}

// The free space is told by path only; the layer's checks go without it.
int64_t NativeFreeSpace(int /*fd*/) { return -1; }

int64_t NativeAllocated(int fd) { return NativeSize(fd); }

int NativeLock(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED whole{};
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : -1;
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the move is on disk.
int NativeSyncFolder(const std::string& /*folder*/) { return 0; }

std::string NativeErrorText() { return std::strerror(errno); }

int NativeClose(int fd) { return ::_close(fd) == 0 ? 0 : -1; }

int NativeRewind(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

int NativeTruncate(int fd, int64_t size) { return ::_chsize_s(fd, size) == 0 ? 0 : -1; }

int Replacement::Begin(std::string_view destination, std::string* why) {
  Abandon();
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    Abandon();
    return -1;
  };
  target_ = NativePath(destination);
  DWORD attributes = ::GetFileAttributesA(target_.c_str());
  hadOld_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (hadOld_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail("keine normale Datei, sondern ein Verzeichnis");
  }
  if (hadOld_ && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(std::strerror(EACCES));
  std::string path;
  int fd = CreateDeletableUnique(target_ + ".part-", false, &path);
  if (fd >= 0) {
    tempPath_ = path;
    SetFileToRemoveOnStop(tempPath_);
    kind_ = Kind::kNamed;
    content_.fd_ = fd;
    return 0;
  }
  if (::GetLastError() != ERROR_ACCESS_DENIED || !hadOld_) return fail(LastWindowsError());

  // The folder takes no new file, but the file itself may be written: the
  // content waits in the system's temporary folder, gone with its handle.
  int target = -1;
  if (OpenNative(target_, _O_WRONLY, &target) != 0) return fail(std::strerror(errno));
  char folder[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathA(sizeof folder, folder);
  if (length > 0 && length < sizeof folder) {
    fd = CreateDeletableUnique(std::string(folder) + "zubrinox-upload-", true, &path);
  }
  if (WaitInPlace(target, fd) != 0) return fail("kein temporaerer Ordner");
  return 0;
}

int Replacement::Commit(std::string* why) {
  if (!Durable(why)) return -1;
  if (kind_ == Kind::kInPlace) return CommitInPlace(why);
  int result = -1;
  std::string reason;
  if (content_.Close() != 0) {
    reason = NativeErrorText();
  } else if (NativeReplace(tempPath_, target_) != 0) {
    reason = LastWindowsError();
  } else {
    SetFileToRemoveOnStop("");
    tempPath_.clear();
    result = 0;
  }
  Abandon();
  if (result != 0 && why != nullptr) *why = reason;
  return result;
}

int FileLock::Acquire(std::string_view path, int waitMs, std::string* why) {
  Release();
  int fd = -1;
  if (::_sopen_s(&fd, NativePath(path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                 _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD deadline = ::GetTickCount() + static_cast<DWORD>(waitMs);
  for (;;) {
    OVERLAPPED at = {};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      fd_ = fd;
      return 0;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION ||
        static_cast<LONG>(::GetTickCount() - deadline) >= 0) {
      *why = "gesperrt";
      ::_close(fd);
      return -1;
    }
    ::Sleep(10);
  }
}

void FileLock::Release() {
  if (fd_ < 0) return;
  OVERLAPPED at = {};
  ::UnlockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), 0, 1, 0, &at);
  ::_close(fd_);
  fd_ = -1;
}

int AppendDurably(std::string_view path, std::string_view bytes, std::string* why) {
  int fd = -1;
  if (::_sopen_s(&fd, NativePath(path).c_str(),
                 _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                 _S_IREAD | _S_IWRITE) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  int result = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = bytes.size() - done < kChunkLimit ? bytes.size() - done : kChunkLimit;
    int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n <= 0) {
      *why = std::strerror(errno);
      result = -1;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result == 0 && ::_commit(fd) != 0) {
    *why = std::strerror(errno);
    result = -1;
  }
  if (::_close(fd) != 0 && result == 0) {
    *why = std::strerror(errno);
    result = -1;
  }
  return result;
}

int SyncFolder(std::string_view /*folder*/) { return 0; }

std::string AbsolutePath(std::string_view path) {
  std::string native = NativePath(path);
  char full[MAX_PATH * 4] = {};
  DWORD length = ::GetFullPathNameA(native.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return native;
  return std::string(full, length);
}

}  // namespace util
