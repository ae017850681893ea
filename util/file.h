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
// where the platform allows it. Returns 0 or -1.
int ReplaceFile(std::string_view from, std::string_view to);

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
  // The file is created exclusively, never replacing anything.
  int CreateTempBeside(std::string_view destination, std::string* tempPath);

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
  friend class Replacement;

  int fd_ = -1;
  // Read-ahead for ReadTextLine.
  std::string pending_;
  size_t pendingPos_ = 0;
  bool atEnd_ = false;
};

// The syncs that make a replacement durable, for tests that make one fail.
enum class SyncStep {
  kNone,
  // The new content's data, in its temporary.
  kContent,
  // The file written in place, after the copy.
  kTarget,
  // The folder that holds the new name, after the link or rename.
  kFolder,
};

// For tests only: from now on every sync at `step` fails as a failing
// storage device's would (kNone: none fails). Process-wide.
void FailSyncForTesting(SyncStep step);

// The new content of a file, written aside and put in place only by Commit,
// the way careful tools replace files. Until then nothing changes at the
// destination, and a replacement that is abandoned, or whose process ends,
// leaves nothing behind (a named temporary is registered with the stop
// handling of termination.h). Removes what it has not committed when it goes.
// Commit returns 0 only once the content and its name are durable: after a
// power cut the destination holds the new content.
//
// Linux:
// - A destination that is a symbolic link stays one: the content goes to the
//   file it points to, and the temporary is made beside that file.
// - An existing destination that is not a regular file (a folder, a FIFO, a
//   device) is refused at once, without waiting on it; so is one the user
//   may not write, even where the folder would take a new file.
// - The content waits in an unnamed temporary file in the destination's
//   folder, which vanishes with the process however it ends, and gets its
//   name at Commit; where the file system has no unnamed files, in a named
//   one beside the destination. After the link or rename the folder is
//   synced. The environment variable ZUBRINOX_TEMP_FILES=named makes every
//   temporary a named one, as on such a file system (a test knob).
// - The new file keeps the old one's permission bits, and its owner and
//   group where the process may set them; a new file gets the usual mode
//   (0666 less the umask).
// - In place: where the folder does not let the tool create files but the
//   existing file may be written, or where the file has more than one hard
//   link (so that its other names see the new content), the content waits
//   in a temporary file in the system's temporary folder ($TMPDIR or /tmp),
//   and Commit writes it over the file: under an exclusive lock on the file
//   (flock; runs that write the same file take turns, and the file always
//   holds exactly one of their contents), with the full new size reserved
//   first without touching the old bytes (a commit that finds no room leaves
//   the old file as it was), the old file's longer tail cut off and the
//   file synced before the lock goes. A crash during the copy can leave the
//   file cut short; the content was complete and checked before it.
// Windows: the content waits in a named temporary file beside the
// destination, is flushed and moved over it with write-through; a link at
// the destination is replaced by the file itself, and the new file has the
// folder's default permissions. In place (a folder that takes no new file)
// as on Linux, the lock taken with LockFileEx, the room reserved as the
// file's allocation.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Prepares the new content of the file at `destination`; returns 0, or -1
  // when nothing can be written for it (nothing is then left behind), with
  // *why (when given) saying why: the system's reason, or what an existing
  // destination is when it is not a regular file ("keine normale Datei,
  // sondern eine FIFO").
  int Begin(std::string_view destination, std::string* why = nullptr);

  // The file the new content goes to: open after a successful Begin.
  File& Content() { return content_; }

  // Tells whether `bytes` more bytes of content can fit: on the file system
  // that holds the content and, in place, on the destination's (less what
  // the old file takes already). Returns 0 when they can (or the platform
  // cannot tell), or -1 with *why naming the shortfall ("nicht genug Platz:
  // N Bytes noetig, M Bytes frei"). Call after a successful Begin.
  int CheckRoom(int64_t bytes, std::string* why) const;

  // Gives the content up: nothing changes at the destination, and the space
  // the content took is given back at once.
  void Abandon();

  // Makes the content durable and puts it in place, keeping what was set on
  // the old file, then makes the new name durable; returns 0, or -1 with
  // *why (when given) saying why. After -1 the old file is untouched and
  // nothing is left behind, except: a failed sync of the folder after the
  // rename (the new content may stand, not known to be durable), and in
  // place a failed write or sync during the copy (the file may be cut).
  // Stop requests wait until it is done.
  int Commit(std::string* why = nullptr);

 private:
  enum class Kind { kNone, kUnnamed, kNamed, kInPlace };

  // Makes the content (an open temporary, or -1 when none could be had) wait
  // to be written over target, the old file open for writing, at commit.
  // Returns 0, or -1 with target closed when there is no content.
  int WaitInPlace(int target, int content);
  // Makes the content durable; returns false, with everything abandoned and
  // *why (when given) set, when there is none or it cannot be.
  bool Durable(std::string* why);
  // The commit in place (see above); returns 0 or -1 with *why set.
  int CommitInPlace(std::string* why);

  File content_;
  Kind kind_ = Kind::kNone;
  // The file to replace, links followed, in the platform's form.
  std::string target_;
  // The named temporary, if the content waits in one.
  std::string tempPath_;
  // In place: the existing file, open for writing.
  int targetFd_ = -1;
  // What was set on the old file (POSIX: permission bits, owner, group).
  bool hadOld_ = false;
  unsigned oldMode_ = 0;
  long long oldOwner_ = -1;
  long long oldGroup_ = -1;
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
