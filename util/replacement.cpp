// The replacement's logic that is the same on every platform: the room
// check, the commit in place, giving the content up, and the syncs a test
// can make fail. Begin and Commit are in the file layer's platform sources
// (file_posix.cpp, file_win32.cpp), beside the calls they share with it.
#include "util/replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "util/file_platform.h"
#include "util/termination.h"

namespace util {
namespace {

// The sync step that tests made fail (FailSyncForTesting).
SyncStep failingSync = SyncStep::kNone;

// Fails as a failing device would when tests made syncs at `step` fail.
bool SyncFailsForTesting(SyncStep step) {
  if (step == SyncStep::kNone || step != failingSync) return false;
  errno = EIO;
  return true;
}

// The text that names a lack of room.
std::string NoRoomText(int64_t needed, int64_t free) {
  return "nicht genug Platz: " + std::to_string(needed) + " Bytes noetig, " + std::to_string(free) +
         " Bytes frei";
}

// Reserves room for `size` bytes over the open file fd without touching its
// bytes: as a reservation where the file system offers one, else by
// comparing with its free space. Returns 0, or -1 with *why set.
int ReserveOver(int fd, int64_t size, std::string* why) {
  int reserved = NativeReserveExact(fd, size);
  if (reserved == 1) return 0;
  std::string reason = NativeErrorText();
  int64_t needed = size - std::max<int64_t>(NativeAllocated(fd), 0);
  int64_t free = NativeFreeSpace(fd);
  if (needed > 0 && free >= 0 && needed > free) {
    *why = NoRoomText(needed, free);
    return -1;
  }
  if (reserved == 0) return 0;
  *why = reason;
  return -1;
}

}  // namespace

void FailSyncForTesting(SyncStep step) { failingSync = step; }

int SyncAt(SyncStep step, int fd) {
  if (SyncFailsForTesting(step)) return -1;
  return NativeSync(fd);
}

int SyncFolderAt(const std::string& folder) {
  if (SyncFailsForTesting(SyncStep::kFolder)) return -1;
  return NativeSyncFolder(folder);
}

Replacement::~Replacement() { Abandon(); }

int Replacement::WaitInPlace(int target, int content) {
  if (content < 0) {
    NativeClose(target);
    return -1;
  }
  targetFd_ = target;
  kind_ = Kind::kInPlace;
  content_.fd_ = content;
  return 0;
}

bool Replacement::Durable(std::string* why) {
  if (kind_ != Kind::kNone && content_.IsOpen() && SyncAt(SyncStep::kContent, content_.fd_) == 0) {
    return true;
  }
  if (why != nullptr) *why = NativeErrorText();
  Abandon();
  return false;
}

int Replacement::CheckRoom(int64_t bytes, std::string* why) const {
  auto shortOf = [why](int fd, int64_t needed) {
    if (fd < 0 || needed <= 0) return false;
    int64_t free = NativeFreeSpace(fd);
    if (free < 0 || needed <= free) return false;
    *why = NoRoomText(needed, free);
    return true;
  };
  if (shortOf(content_.fd_, bytes)) return -1;
  // In place the old file's own storage is written over.
  if (kind_ == Kind::kInPlace &&
      shortOf(targetFd_, bytes - std::max<int64_t>(NativeAllocated(targetFd_), 0))) {
    return -1;
  }
  return 0;
}

int Replacement::CommitInPlace(std::string* why) {
  const int64_t size = NativeSize(content_.fd_);
  std::string reason;
  int result = -1;
  // Runs that write this file take turns from here until it is synced; the
  // room for all of the new content is taken before its first byte goes
  // over the old ones.
  if (size < 0 || NativeLock(targetFd_) != 0) {
    reason = NativeErrorText();
  } else if (ReserveOver(targetFd_, size, &reason) == 0) {
    result = CopyContentOver(content_.fd_, targetFd_);
    if (result != 0) reason = NativeErrorText();
  }
  // The lock goes with the descriptor.
  if (NativeClose(targetFd_) != 0 && result == 0) {
    result = -1;
    reason = NativeErrorText();
  }
  targetFd_ = -1;
  Abandon();
  if (result != 0 && why != nullptr) *why = reason;
  return result;
}

void Replacement::Abandon() {
  content_.Close();
  if (targetFd_ >= 0) NativeClose(targetFd_);
  targetFd_ = -1;
  if (!tempPath_.empty()) {
    NativeRemove(tempPath_);
    SetFileToRemoveOnStop("");
    tempPath_.clear();
  }
  kind_ = Kind::kNone;
}

int CopyContentOver(int from, int to) {
  if (NativeRewind(from) != 0 || NativeRewind(to) != 0) return -1;
  std::vector<char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    int64_t n = NativeRead(from, buffer.data(), buffer.size());
    if (n < 0) return -1;
    if (n == 0) break;
    for (int64_t done = 0; done < n;) {
      int64_t written = NativeWrite(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (written <= 0) return -1;
      done += written;
    }
    total += n;
  }
  // A longer old file's tail goes.
  return NativeTruncate(to, total) == 0 && SyncAt(SyncStep::kTarget, to) == 0 ? 0 : -1;
}

}  // namespace util
