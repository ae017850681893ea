// The native side of the file layer, one source per platform
// (file_posix.cpp, file_win32.cpp). Only the file layer's own sources include
// this header. Paths given here are already in the platform's form; a
// descriptor is the platform's file descriptor (-1: none).
#ifndef ZUBRINOX_UTIL_FILE_PLATFORM_H_
#define ZUBRINOX_UTIL_FILE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {

// The platform's path separator; the other one of '/' and '\' becomes it.
extern const char kNativeSeparator;

// Whether text ends at a Ctrl-Z, as for every text-mode reader on the
// platform.
extern const bool kNativeTextEndsAtCtrlZ;

// Opens an existing regular file for reading, never blocking on what is not
// one (a FIFO without a writer); returns its descriptor, or -1 (also for a
// directory, a FIFO or a device, with nothing left open) with *why saying
// why.
int NativeOpenRead(const std::string& path, std::string* why);

// Creates or truncates the file for writing; returns its descriptor or -1.
int NativeCreate(const std::string& path);

// Creates a new file exclusively, named `base` followed by a unique suffix;
// returns its descriptor with *path set to its name, or -1 with *path
// unchanged.
int NativeCreateUnique(const std::string& base, std::string* path);

// Returns the size in bytes of the open file, or -1.
int64_t NativeSize(int fd);

// Reads up to `size` bytes (fewer where the platform takes less at once);
// returns the count read (0 at end of file) or -1.
int64_t NativeRead(int fd, void* buffer, size_t size);

// Writes some of `size` bytes; returns the count written or -1.
int64_t NativeWrite(int fd, const void* bytes, size_t size);

// Flushes the file's data to the storage device; returns 0 or -1.
int NativeSync(int fd);

// Starts writing the file's data to the storage device without waiting
// (nothing where the platform has no such call); returns 0 or -1.
int NativeStartWriteback(int fd);

// Reserves storage for the first `size` bytes without changing the file's
// size (nothing where the platform has no such call); returns 0 or -1.
int NativeReserve(int fd, int64_t size);

// Closes the descriptor; returns 0 or -1.
int NativeClose(int fd);

// Sets the file's offset to its start; returns 0 or -1.
int NativeRewind(int fd);

// Cuts or extends the file to `size` bytes; returns 0 or -1.
int NativeTruncate(int fd, int64_t size);

// Writes all of `from` (read from its start) over the start of `to`, cuts
// `to` to that length and makes it durable; returns 0 or -1. Shared by the
// platforms (file.cpp).
int CopyContentOver(int from, int to);

// Removes the file; returns 0 or -1.
int NativeRemove(const std::string& path);

// Moves `from` over `to`, replacing it, in one step where the platform
// allows it; returns 0 or -1.
int NativeReplace(const std::string& from, const std::string& to);

}  // namespace util

#endif  // ZUBRINOX_UTIL_FILE_PLATFORM_H_
