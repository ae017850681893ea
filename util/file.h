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
// be opened or is not a regular file (a directory gives -1).
int64_t FileSize(std::string_view path);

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

  // Opens an existing file for reading raw bytes. A directory is refused.
  int OpenRead(std::string_view path);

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
  int ReadTextLine(std::string* line);

  // Writes all `size` bytes; returns 0 or -1.
  int Write(const void* bytes, size_t size);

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
  int fd_ = -1;
  // Read-ahead for ReadTextLine.
  std::string pending_;
  size_t pendingPos_ = 0;
  bool atEnd_ = false;
};

}  // namespace util

#endif  // ZUBRINOX_UTIL_FILE_H_
