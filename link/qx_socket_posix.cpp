// POSIX side of the socket channel. Every system call of the channel and the
// one translation of system errors into channel codes live here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "link/qx_socket_platform.h"
#include "util/termination.h"

// Where sends cannot be told not to raise SIGPIPE, the socket is told once.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace termlink {
namespace {

constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;

// The one place where a system error becomes a channel code.
int ChannelCode(int err) {
  if (err == EWOULDBLOCK || err == EAGAIN || err == EINPROGRESS) return kWouldBlock;
  switch (err) {
    case EINVAL:
      return kInvalid;
    case EADDRNOTAVAIL:
      return kNoAddress;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ECONNABORTED:
      return kAborted;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return err;
  }
}

// The same for the results of a name look-up; `err` is errno right after it.
int LookupCode(int result, int err) {
  switch (result) {
    case EAI_NONAME:
      return kHostNotFound;
    case EAI_AGAIN:
      return kTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kNoData;
    case EAI_MEMORY:
      return ChannelCode(ENOMEM);
    case EAI_SYSTEM:
      return err != 0 ? ChannelCode(err) : kNoRecovery;
    default:
      return kNoRecovery;
  }
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

const bool kNativeReceiveTriesFirst = true;

int NativeOutOfMemory() { return ChannelCode(ENOMEM); }

// Nothing to start on POSIX; a send to a vanished peer is kept from raising
// SIGPIPE per call (MSG_NOSIGNAL) or per socket (SO_NOSIGPIPE).
int NativeStart() { return 0; }

uint32_t NativeParseDotted(const char* text) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text, &parsed) != 1) return INADDR_NONE;
  return parsed.s_addr;
}

int NativeLookup(const char* name, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, name, &parsed) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    errno = 0;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) return LookupCode(result, errno);
    const addrinfo* entry = found;
    while (entry != nullptr && entry->ai_family != AF_INET) entry = entry->ai_next;
    if (entry == nullptr) {
      ::freeaddrinfo(found);
      return kNoData;
    }
    parsed = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  *address = parsed.s_addr;
  return 0;
}

int NativeOpen(int* socket) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ChannelCode(errno);
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  // Commands go out at once instead of waiting for the terminal to
  // acknowledge what came before (which it may delay); if the option cannot
  // be set, the connection still works, only slower.
  int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int code = ChannelCode(errno);
    ::close(fd);
    return code;
  }
  *socket = fd;
  return 0;
}

int NativeStartConnect(int socket, const QXSocket& handle, bool* inProgress) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(handle.port);
  peer.sin_addr.s_addr = handle.address;
  *inProgress = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  // An interrupted connect goes on in the background like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return ChannelCode(errno);
  *inProgress = true;
  return 0;
}

Wait NativeWait(int socket, int wanted, Clock::time_point deadline, int* ready, int* code) {
  // An error or hang-up wakes poll whatever is asked for. The stop request's
  // descriptor stays readable once a stop has been asked for.
  short events = static_cast<short>(((wanted & kReadable) != 0 ? POLLIN : 0) |
                                    ((wanted & kWritable) != 0 ? POLLOUT : 0));
  const int stop = util::StopWakeDescriptor();
  for (;;) {
    if (util::StopRequested()) return Wait::kStopped;
    pollfd entries[2] = {{socket, events, 0}, {stop, POLLIN, 0}};
    int n = ::poll(entries, stop >= 0 ? 2 : 1, MillisecondsLeft(deadline));
    if (n > 0 && entries[0].revents == 0) continue;  // the stop: seen above
    if (n > 0) {
      const pollfd& entry = entries[0];
      *ready = ((entry.revents & POLLIN) != 0 ? kReadable : 0) |
               ((entry.revents & POLLOUT) != 0 ? kWritable : 0) |
               ((entry.revents & POLLERR) != 0 ? kException : 0);
      return Wait::kReady;
    }
    if (n == 0) {
      if (Clock::now() >= deadline) return Wait::kTimedOut;
      continue;  // poll rounds down below a millisecond
    }
    if (errno == EINTR) continue;
    *code = ChannelCode(errno);
    return Wait::kFailed;
  }
}

int NativePendingError(int socket) {
  int err = 0;
  socklen_t length = sizeof err;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return ChannelCode(errno);
  return err == 0 ? 0 : ChannelCode(err);
}

int NativeConnectResult(int socket, int /*ready*/) { return NativePendingError(socket); }

Io NativeSend(const QXSocket& handle, const char* bytes, int length, int* count, int* code) {
  ssize_t sent = ::send(handle.socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent > 0) {
    *count = static_cast<int>(sent);
    return Io::kDone;
  }
  if (sent < 0 && errno == EINTR) return Io::kRetry;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    *code = ChannelCode(errno);
    return Io::kFailed;
  }
  return Io::kWaitFirst;
}

Io NativeReceive(int socket, char* bytes, int capacity, int* count, int* code) {
  ssize_t received = ::recv(socket, bytes, static_cast<size_t>(capacity), 0);
  if (received < 0) {
    if (errno == EINTR) return Io::kRetry;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWaitFirst;
    *code = ChannelCode(errno);
    return Io::kFailed;
  }
  *count = static_cast<int>(received);
  return Io::kDone;
}

int NativeClose(int socket) {
  if (::close(socket) != 0 && errno != EINTR) return ChannelCode(errno);
  return 0;
}

}  // namespace termlink
