// The native side of the file layer, one source per platform
// (file_posix.cpp, file_win32.cpp). Only the file layer's own sources include
// this header. Paths given here are already in the platform's form; a
// descriptor is the platform's file descriptor (-1: none).
#ifndef ZUBRINOX_UTIL_FILE_PLATFORM_H_
#define ZUBRINOX_UTIL_FILE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/replacement.h"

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

// Creates a new file exclusively, named `base` followed by a unique suffix,
// with the access given; returns its descriptor with *path set to its name,
// or -1 with *path unchanged.
int NativeCreateUnique(const std::string& base, std::string* path,
                       NewFileAccess access = NewFileAccess::kUsual);

// See KeepOwnerAndBits in file.h; *why is always given.
int NativeKeepOwnerAndBits(const std::string& from, const std::string& to, std::string* why);

// The permission bits of the file at path, links followed; see
// PermissionBits in file.h.
int NativePermissionBits(const std::string& path, unsigned* bits, std::string* why);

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

// Reserves storage for the first `size` bytes without changing the file's
// size and without writing anything, so that later writes there cannot run
// out of room. Returns 1 when reserved, 0 when the platform or file system
// offers no such reservation, -1 when there is no room or the call failed.
int NativeReserveExact(int fd, int64_t size);

// Returns the bytes free for this user on the file system that holds the
// open file, or -1 when the platform cannot tell.
int64_t NativeFreeSpace(int fd);

// Returns the bytes of storage the open file takes, or -1.
int64_t NativeAllocated(int fd);

// Takes an exclusive lock on the whole open file, waiting for other holders;
// it goes with the descriptor's close. Returns 0 or -1.
int NativeLock(int fd);

// Makes the entries of the folder (new names, renames) durable; returns 0
// or -1. Where the platform makes them durable by other means (a move with
// write-through), returns 0.
int NativeSyncFolder(const std::string& folder);

// The system's reason for the last failed call of this layer, in words.
std::string NativeErrorText();

// Closes the descriptor; returns 0 or -1.
int NativeClose(int fd);

// Sets the file's offset to its start; returns 0 or -1.
int NativeRewind(int fd);

// Cuts or extends the file to `size` bytes; returns 0 or -1.
int NativeTruncate(int fd, int64_t size);

// Writes all of `from` (read from its start) over the start of `to`, cuts
// `to` to that length and makes it durable; returns 0 or -1. Shared by the
// platforms (replacement.cpp).
int CopyContentOver(int from, int to);

// Syncs the file's data as NativeSync does, or the folder as
// NativeSyncFolder does, unless a test made syncs at that step fail
// (FailSyncForTesting). Returns 0 or -1. Shared by the platforms
// (replacement.cpp).
int SyncAt(SyncStep step, int fd);
int SyncFolderAt(const std::string& folder);

// Removes the file; returns 0 or -1.
int NativeRemove(const std::string& path);

// Moves `from` over `to`, replacing it, in one step where the platform
// allows it; returns 0, or -1 with *why (when given) holding the system's
// reason.
int NativeReplace(const std::string& from, const std::string& to, std::string* why = nullptr);

}  // namespace util

#endif  // ZUBRINOX_UTIL_FILE_PLATFORM_H_
