// POSIX side of the standard streams.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/std_streams.h"

namespace util {

int TakeStandardDescriptors() {
  int result = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one: the lower ones are open by now.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      result = -1;
    }
  }
  return result;
}

int FlushStream(std::FILE* stream, std::string* why) {
  errno = 0;
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return 0;
  *why = std::strerror(errno != 0 ? errno : EIO);
  return -1;
}

}  // namespace util
