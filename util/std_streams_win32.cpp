// Windows side of the standard streams: a process there starts with its
// handles as its parent gave them; none is taken.
#include <cerrno>
#include <cstring>

#include "util/std_streams.h"

namespace util {

int TakeStandardDescriptors() { return 0; }

int FlushStream(std::FILE* stream, std::string* why) {
  errno = 0;
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return 0;
  *why = std::strerror(errno != 0 ? errno : EIO);
  return -1;
}

}  // namespace util
