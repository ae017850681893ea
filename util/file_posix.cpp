// POSIX side of the file layer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util/file.h"
#include "util/file_platform.h"
#include "util/replacement.h"
#include "util/termination.h"

namespace util {
namespace {

// Follows symbolic links from `path` to the file they end at, which need not
// exist; returns 0, or -1 for a loop or a link that cannot be read.
int FollowLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return 0;
    }
    std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
    ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return -1;
    std::string next(link.data(), static_cast<size_t>(n));
    if (next[0] != '/') {
      size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  return -1;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int OpenUnnamed(const std::string& folder, int access) {
#ifdef O_TMPFILE
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | access | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)folder;
  (void)access;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// A name beside `target` that nothing has yet, for an unnamed file's link.
std::string CandidateBeside(const std::string& target, unsigned attempt) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(::getpid()) << 32) ^ (uint64_t{attempt} * 0x9E3779B97F4A7C15u);
  std::string name = target + ".part-";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  return name;
}

// Gives the unnamed file `fd` the name `path`; returns 0 or -1 (errno set;
// EEXIST when the name is taken).
int LinkUnnamed(int fd, const std::string& path) {
#ifdef AT_EMPTY_PATH
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
#endif
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
}

// What a file that is not a regular one is, in words.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "ein Verzeichnis";
  if (S_ISFIFO(mode)) return "eine FIFO";
  if (S_ISCHR(mode)) return "ein zeichenorientiertes Geraet";
  if (S_ISBLK(mode)) return "ein blockorientiertes Geraet";
  if (S_ISSOCK(mode)) return "ein Socket";
  return "eine besondere Datei";
}

// Opens path with `flags` (and `mode` for a file it creates) for a regular
// file only: without blocking on what is not one (a FIFO without a partner
// would hold an ordinary open for ever), and refusing it once open. Returns
// the descriptor, still non-blocking, or -1 with *why saying why.
int OpenRegular(const std::string& path, int flags, mode_t mode, std::string* why) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    *why = std::string("keine normale Datei, sondern ") + KindOf(info.st_mode);
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string SystemTempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A test knob: ZUBRINOX_TEMP_FILES=named makes every temporary a named one,
// as on a file system without unnamed files, so that the tests run that
// path on any Linux file system.
bool NamedTempsOnly() {
  const char* choice = std::getenv("ZUBRINOX_TEMP_FILES");
  return choice != nullptr && std::strcmp(choice, "named") == 0;
}

// Opens the existing regular file at path for writing without blocking on
// what is not one; returns its descriptor, or -1 with *why saying why.
int OpenForWriting(const std::string& path, std::string* why) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  int flags = -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (flags = ::fcntl(fd, F_GETFL)) < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = S_ISREG(info.st_mode) || info.st_mode == 0
               ? std::string(std::strerror(errno))
               : std::string("keine normale Datei, sondern ") + KindOf(info.st_mode);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

const char kNativeSeparator = '/';

const bool kNativeTextEndsAtCtrlZ = false;

int LocalTime(std::time_t when, std::tm* out) {
  return ::localtime_r(&when, out) != nullptr ? 0 : -1;
}

int NativeRemove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -1; }

int NativeReplace(const std::string& from, const std::string& to, std::string* why) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (why != nullptr) *why = std::strerror(errno);
  return -1;
}

int NativeKeepOwnerAndBits(const std::string& from, const std::string& to, std::string* why) {
  struct stat old {};
  if (::stat(from.c_str(), &old) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  // The owner first: a change of owner may clear the set-id bits that the
  // mode then restores.
  if (::chown(to.c_str(), old.st_uid, old.st_gid) != 0 &&
      ::chown(to.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0) {
    // This user may set neither: the file keeps the process's own.
  }
  if (::chmod(to.c_str(), old.st_mode & 07777) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  return 0;
}

int NativePermissionBits(const std::string& path, unsigned* bits, std::string* why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  *bits = static_cast<unsigned>(info.st_mode & 07777);
  return 1;
}

int NativeOpenRead(const std::string& path, std::string* why) {
  int fd = OpenRegular(path, O_RDONLY, 0, why);
  if (fd < 0) return -1;
  // Reads of a regular file wait for the disk as they always do.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int NativeCreateUnique(const std::string& base, std::string* path, NewFileAccess access) {
  std::string pattern = base + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // mkostemp creates the file readable only by its owner; unless that is
  // asked for, give it the mode an ordinary new file gets.
  if (access != NewFileAccess::kOwnerOnly) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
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

int NativeReserveExact(int fd, int64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
  // Never posix_fallocate: where the file system has no reservations it
  // falls back to writing, which would go over the old bytes.
  int rc;
  do {
    rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 1;
  return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : -1;
#else
  (void)fd;
  (void)size;
  return 0;
#endif
}

int64_t NativeFreeSpace(int fd) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

int64_t NativeAllocated(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_blocks) * 512;
}

int NativeLock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

int NativeSyncFolder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  errno = err;
  return rc == 0 ? 0 : -1;
}

std::string NativeErrorText() { return std::strerror(errno); }

int NativeClose(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int NativeRewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

int NativeTruncate(int fd, int64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int Replacement::Begin(std::string_view destination, std::string* why) {
  Abandon();
  std::string reason;
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    Abandon();
    return -1;
  };
  if (FollowLinks(NativePath(destination), &target_) != 0) return fail(std::strerror(ELOOP));
  struct stat old {};
  hadOld_ = ::stat(target_.c_str(), &old) == 0;
  if (hadOld_) {
    // What is there must be a file this user may write, as for an ordinary
    // open for writing; a FIFO or device is never opened.
    if (!S_ISREG(old.st_mode)) {
      return fail(std::string("keine normale Datei, sondern ") + KindOf(old.st_mode));
    }
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      return fail(std::strerror(errno));
    }
    oldMode_ = old.st_mode & 07777;
    oldOwner_ = old.st_uid;
    oldGroup_ = old.st_gid;
  }
  const bool namedOnly = NamedTempsOnly();

  // A file with other names is written in place, so that they see the new
  // content too.
  if (!hadOld_ || old.st_nlink <= 1) {
    int fd = namedOnly ? -1 : OpenUnnamed(FolderOf(target_), O_WRONLY);
    if (fd >= 0) {
      kind_ = Kind::kUnnamed;
      content_.fd_ = fd;
      return 0;
    }
    int err = namedOnly ? EOPNOTSUPP : errno;
    if (err != EACCES && err != EPERM && err != EROFS) {
      // No unnamed files on this file system: a named one, removed on a stop.
      fd = NativeCreateUnique(target_ + ".part-", &tempPath_);
      if (fd >= 0) {
        SetFileToRemoveOnStop(tempPath_);
        kind_ = Kind::kNamed;
        content_.fd_ = fd;
        return 0;
      }
      err = errno;
    }
    if ((err != EACCES && err != EPERM) || !hadOld_) return fail(std::strerror(err));
  }

  // In place: the folder takes no new file, or the file has other names.
  int target = OpenForWriting(target_, &reason);
  if (target < 0) return fail(reason);
  std::string folder = SystemTempFolder();
  int fd = namedOnly ? -1 : OpenUnnamed(folder, O_RDWR);
  if (fd < 0) {
    fd = NativeCreateUnique(folder + "/zubrinox-upload-", &tempPath_);
    if (fd >= 0) SetFileToRemoveOnStop(tempPath_);
  }
  if (fd < 0) reason = std::strerror(errno);
  if (WaitInPlace(target, fd) != 0) return fail(reason);
  return 0;
}

int Replacement::Commit(std::string* why) {
  if (!Durable(why)) return -1;
  StopHold hold;
  if (kind_ == Kind::kInPlace) return CommitInPlace(why);
  const int fd = content_.fd_;
  int result = -1;

  if (hadOld_) {
    // The owner first: a change of owner may clear the set-id bits that the
    // mode then restores.
    if (::fchown(fd, static_cast<uid_t>(oldOwner_), static_cast<gid_t>(oldGroup_)) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(oldGroup_)) != 0) {
      // This user may set neither: the new file keeps the process's own.
    }
    if (::fchmod(fd, static_cast<mode_t>(oldMode_)) != 0) {
      // The mode from the umask stays.
    }
  }
  if (kind_ == Kind::kNamed) {
    if (content_.Close() == 0 && ::rename(tempPath_.c_str(), target_.c_str()) == 0) {
      SetFileToRemoveOnStop("");
      tempPath_.clear();
      result = 0;
    }
  } else if (!hadOld_ && LinkUnnamed(fd, target_) == 0) {
    // The unnamed file gets the destination's name: at once where there is
    // none yet, else a name beside it and then a rename over it.
    result = 0;
  } else if (errno == EEXIST || hadOld_) {
    for (unsigned attempt = 0; attempt < 100 && result != 0; ++attempt) {
      std::string beside = CandidateBeside(target_, attempt);
      if (LinkUnnamed(fd, beside) != 0) {
        if (errno == EEXIST) continue;
        break;
      }
      tempPath_ = beside;
      SetFileToRemoveOnStop(tempPath_);
      if (::rename(beside.c_str(), target_.c_str()) != 0) break;
      SetFileToRemoveOnStop("");
      tempPath_.clear();
      result = 0;
    }
  }
  std::string reason = std::strerror(errno);
  if (content_.Close() != 0 && result == 0) {
    result = -1;
    reason = std::strerror(errno);
  }
  // The new name is durable only once its folder is: until then a power cut
  // can take it back, or leave the old file under it.
  if (result == 0 && SyncFolderAt(FolderOf(target_)) != 0) {
    result = -1;
    reason = std::strerror(errno);
  }
  Abandon();
  if (result != 0 && why != nullptr) *why = reason;
  return result;
}

int FileLock::Acquire(std::string_view path, int waitMs, std::string* why) {
  Release();
  std::string native = NativePath(path);
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  // Asked again and again rather than waited for in one call, so that the
  // wait has a bound without a timer signal.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return 0;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *why = std::strerror(errno);
      ::close(fd);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *why = "gesperrt";
      ::close(fd);
      return -1;
    }
    ::usleep(10000);
  }
}

void FileLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

int AppendDurably(std::string_view path, std::string_view bytes, std::string* why) {
  std::string native = NativePath(path);
  struct stat before {};
  bool existed = ::stat(native.c_str(), &before) == 0;
  if (existed && !S_ISREG(before.st_mode)) {
    *why = std::string("keine normale Datei, sondern ") + KindOf(before.st_mode);
    return -1;
  }
  int fd = OpenRegular(native, O_WRONLY | O_APPEND | O_CREAT, 0666, why);
  if (fd < 0) return -1;
  const char* p = bytes.data();
  size_t left = bytes.size();
  int result = 0;
  while (left > 0 && result == 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nichts geschrieben";
      result = -1;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (result == 0 && ::fsync(fd) != 0) {
    *why = std::strerror(errno);
    result = -1;
  }
  if (::close(fd) != 0 && result == 0) {
    *why = std::strerror(errno);
    result = -1;
  }
  if (result == 0 && !existed && SyncFolder(FolderOf(native)) != 0) {
    *why = std::strerror(errno);
    result = -1;
  }
  return result;
}

int SyncFolder(std::string_view folder) {
  std::string native = NativePath(folder);
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int result = ::fsync(fd) == 0 ? 0 : -1;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

std::string AbsolutePath(std::string_view path) {
  std::string native = NativePath(path);
  if (!native.empty() && native[0] == '/') return native;
  std::vector<char> folder(4096);
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE || folder.size() > (1u << 20)) return native;
    folder.resize(folder.size() * 2);
  }
  // "a/./b" and "a/x/../b" are shortened by name only: the result names the
  // same file as long as no folder on the way is a link.
  std::vector<std::string> parts;
  auto add = [&parts](std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view part = text.substr(start, slash - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      start = slash + 1;
    }
  };
  add(folder.data());
  add(native);
  std::string absolute;
  for (const std::string& part : parts) absolute += "/" + part;
  return absolute.empty() ? "/" : absolute;
}

}  // namespace util
