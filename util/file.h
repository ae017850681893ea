// The thin file layer: every file-system call of the program goes through
// here, so that the rest of the code never sees the platform. Server-side
// paths may use '\' or '/' as separators on every platform.
//
// Operations return 0 on success and -1 on failure unless stated otherwise.
#ifndef ZUBRINOX_UTIL_FILE_H_
#define ZUBRINOX_UTIL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace util {

// Returns the size in bytes of the regular file at path, or -1 when it cannot
// be opened or is not a regular file (a directory, a FIFO or a device gives
// -1 at once, without waiting for a writer). After -1, *why (when given)
// says why, e.g. "keine normale Datei, sondern eine FIFO" or the system's
// reason.
int64_t FileSize(std::string_view path, std::string* why = nullptr);

// Converts a server-side path to the platform's form (on POSIX every '\'
// becomes '/').
std::string NativePath(std::string_view path);

// Fills *out with the local time of `when`; returns 0 or -1.
int LocalTime(std::time_t when, std::tm* out);

// Removes the file at path; returns 0, or -1 when it could not be removed.
int RemoveFile(std::string_view path);

// Moves the file `from` over `to`, replacing `to` if it exists, in one step
// where the platform allows it. Returns 0, or -1 with *why (when given)
// holding the system's reason.
int ReplaceFile(std::string_view from, std::string_view to, std::string* why = nullptr);

// Who may open a file that the layer creates.
enum class NewFileAccess {
  // The usual mode of a new file (POSIX: 0666 less the umask).
  kUsual,
  // Its owner only (POSIX: 0600 whatever the umask), from the moment it
  // exists: for files that hold a login. Windows: as kUsual (the folder's
  // default permissions).
  kOwnerOnly,
};

// Gives the file at `to` what is set on the file at `from` (links
// followed): its owner and group where the process may set them (else the
// group alone, else neither), then its permission bits. Returns 0, or -1
// with *why (when given) holding the system's reason when `from` cannot be
// looked at or the bits cannot be set. Windows: does nothing and returns 0
// (a new file has its folder's default permissions).
int KeepOwnerAndBits(std::string_view from, std::string_view to, std::string* why = nullptr);

// The permission bits of the file at path, links followed (POSIX: 0644 and
// the like, set-id and sticky bits included). Returns 1 with *bits set, 0
// where the platform keeps no such bits (Windows), or -1 with *why (when
// given) holding the system's reason.
int PermissionBits(std::string_view path, unsigned* bits, std::string* why = nullptr);

// An open file; closes itself. Move-only.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file (or a link to one) for reading raw bytes.
  // Anything else (a directory, a FIFO, a device, a socket) is refused at
  // once, without blocking; after -1, *why (when given) says why, as for
  // FileSize.
  int OpenRead(std::string_view path, std::string* why = nullptr);

  // Creates a new file for writing next to `destination`, with a unique name
  // that starts with the destination's name; *tempPath receives its path.
  // The file is created exclusively, never replacing anything, with the
  // access given. After -1, *why (when given) holds the system's reason.
  int CreateTempBeside(std::string_view destination, std::string* tempPath,
                       NewFileAccess access = NewFileAccess::kUsual, std::string* why = nullptr);

  // Creates or truncates the file at path for writing raw bytes.
  int Create(std::string_view path);

  bool IsOpen() const { return fd_ >= 0; }

  // Returns the size in bytes of the open file, or -1.
  int64_t Size() const;

  // Reads up to `size` bytes; returns the count read (0 at end of file) or -1.
  int64_t Read(void* buffer, size_t size);

  // Reads until `size` bytes are in or the file ends; returns the count or -1.
  int64_t ReadFull(void* buffer, size_t size);

  // Reads one line as a text-mode reader does (do not mix with Read): a CR LF line end is returned
  // as LF. *line holds the line with its LF, or without one for a last line
  // that has none. Returns 1 for a line, 0 at end of file, -1 on error.
  // With a limit, a line whose text (its line end not counted) is longer
  // than `limit` bytes is not read whole: returns -2, with *line holding no
  // more than its first limit + 3 bytes; read no further lines then.
  int ReadTextLine(std::string* line, size_t limit = SIZE_MAX);

  // Writes all `size` bytes; returns 0, or -1 with *why (when given) holding
  // the system's reason (e.g. "No space left on device").
  int Write(const void* bytes, size_t size, std::string* why = nullptr);

  // Makes the written data durable (flushed to the storage device).
  int Sync();

  // Starts writing the data written so far to the storage device without
  // waiting for it, so that a later Sync has little left to wait for. A hint:
  // where the platform offers no such call it does nothing. Returns 0 or -1.
  int StartWriteback();

  // Reserves storage for the file's first `size` bytes, leaving its size as
  // it is, so that writing them later allocates nothing piece by piece. A
  // hint: where the platform or file system offers no such call it does
  // nothing. Returns 0 or -1.
  int Reserve(int64_t size);

  // Closes the file; returns 0 or -1 (a failed close can mean lost data).
  int Close();

 private:
  // The new content of a file (util/replacement.h) hands its descriptor in
  // and out.
  friend class Replacement;

  int fd_ = -1;
  // Read-ahead for ReadTextLine.
  std::string pending_;
  size_t pendingPos_ = 0;
  bool atEnd_ = false;
};

// Reads a file's text lines as File::ReadTextLine does (a CR LF end read as
// LF; on Windows a Ctrl-Z ends the text), but never holds more than a bound
// of one line: memory stays the same whatever the file holds.
class BoundedLineReader {
 public:
  // Opens the file as File::OpenRead does (a file that is not a regular file
  // is refused at once, *why saying why). Returns 0 or -1.
  int Open(std::string_view path, std::string* why = nullptr);

  // Reads the next line. A line that, with its LF, has at most limit - 1
  // bytes is returned whole; of a longer one (or a last line without LF that
  // long) *line receives its first limit - 1 bytes, without LF, and the rest
  // up to its LF is read past, as a C reader with a buffer of `limit` bytes
  // reads it and skips on. Returns 1 for a line, 0 at end of file, -1 on a
  // read error. Precondition: limit >= 2.
  int ReadLine(size_t limit, std::string* line);

 private:
  // Refills the buffer; returns its byte count (0 at the end) or -1.
  int64_t Fill();

  // Settings records are a few hundred bytes: a small buffer is cleared and
  // refilled cheaply for each file read.
  static constexpr size_t kBufferSize = 4 * 1024;

  File file_;
  std::string buffer_;
  size_t filled_ = 0;
  size_t position_ = 0;
  bool atEnd_ = false;
};

// An exclusive lock on a lock file, held until Release or destruction. Other
// processes that ask for the same lock wait; the lock goes with the process
// however it ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the lock file at path (created if missing) and takes the lock,
  // waiting at most waitMs milliseconds for another holder. Returns 0, or -1
  // (nothing held) with *why saying why ("gesperrt" after the wait).
  int Acquire(std::string_view path, int waitMs, std::string* why);

  // Gives the lock back and closes the lock file.
  void Release();

  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Appends bytes to the end of the file at path (created if missing) in one
// write and makes them durable; a new file's name is made durable as well.
// What is not a regular file (a FIFO, a folder) is refused at once. Returns
// 0, or -1 with *why saying why (as for FileSize).
int AppendDurably(std::string_view path, std::string_view bytes, std::string* why);

// Makes the folder's entries durable (a name created, removed or renamed in
// it survives a power cut). Returns 0 or -1; where the platform has no such
// call (Windows) it does nothing and returns 0.
int SyncFolder(std::string_view folder);

// The folder that holds path ("." for a bare name).
std::string FolderOfPath(std::string_view path);

// The absolute form of path, resolved against the working folder, without
// following links; path itself when it cannot be resolved.
std::string AbsolutePath(std::string_view path);

}  // namespace util

#endif  // ZUBRINOX_UTIL_FILE_H_
