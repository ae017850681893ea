// The new content of a file, written aside and put in place in one step:
// what an upload stores goes through here, so that a destination holds
// either its old content or the whole new one.
//
// Operations return 0 on success and -1 on failure unless stated otherwise.
#ifndef ZUBRINOX_UTIL_REPLACEMENT_H_
#define ZUBRINOX_UTIL_REPLACEMENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "util/file.h"

namespace util {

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

}  // namespace util

#endif  // ZUBRINOX_UTIL_REPLACEMENT_H_
