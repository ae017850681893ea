// POSIX side of the socket connection. Every system call of the connection
// and the one translation of system errors into NetError values live here.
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

#include "link/socket_connection_native.h"
#include "util/termination.h"

// Where sends cannot be told not to raise SIGPIPE, the socket is told once.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace termlink::native {
namespace {

// The one place where a system error becomes a NetError; errors without a
// name there keep the numbers Windows Sockets gives them.
NetError FromErrno(int err) {
  if (err == EWOULDBLOCK || err == EAGAIN || err == EINPROGRESS) return NetError::kWouldBlock;
  switch (err) {
    case EINVAL:
      return NetError::kInvalid;
    case EADDRNOTAVAIL:
      return NetError::kNoAddress;
    case ENETDOWN:
      return NetError{10050};
    case ENETUNREACH:
      return NetError{10051};
    case ECONNABORTED:
      return NetError::kAborted;
    case ECONNRESET:
    case EPIPE:
      return NetError::kReset;
    case ETIMEDOUT:
      return NetError::kTimedOut;
    case ECONNREFUSED:
      return NetError::kRefused;
    case EHOSTDOWN:
      return NetError{10064};
    case EHOSTUNREACH:
      return NetError::kUnreachable;
    default:
      return NetError{err};
  }
}

// The same for the results of a name look-up; `err` is errno right after it.
NetError FromLookup(int result, int err) {
  switch (result) {
    case EAI_NONAME:
      return NetError::kHostNotFound;
    case EAI_AGAIN:
      return NetError::kTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return NetError::kNoData;
    case EAI_MEMORY:
      return FromErrno(ENOMEM);
    case EAI_SYSTEM:
      return err != 0 ? FromErrno(err) : NetError::kNoRecovery;
    default:
      return NetError::kNoRecovery;
  }
}

int MillisecondsLeft(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

const bool kReceiveTriesFirst = true;

NetError OutOfMemory() { return FromErrno(ENOMEM); }

// Nothing to start on POSIX; a send to a vanished peer is kept from raising
// SIGPIPE per call (MSG_NOSIGNAL) or per socket (SO_NOSIGPIPE).
NetError Start() { return NetError::kNone; }

uint32_t ParseDotted(const char* text) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text, &parsed) != 1) return INADDR_NONE;
  return parsed.s_addr;
}

NetError Lookup(const char* name, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, name, &parsed) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    errno = 0;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) return FromLookup(result, errno);
    const addrinfo* entry = found;
    while (entry != nullptr && entry->ai_family != AF_INET) entry = entry->ai_next;
    if (entry == nullptr) {
      ::freeaddrinfo(found);
      return NetError::kNoData;
    }
    parsed = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  *address = parsed.s_addr;
  return NetError::kNone;
}

NetError Open(int* socket) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FromErrno(errno);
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
    NetError error = FromErrno(errno);
    ::close(fd);
    return error;
  }
  *socket = fd;
  return NetError::kNone;
}

NetError StartConnect(int socket, Peer peer, bool* inProgress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(peer.port);
  address.sin_addr.s_addr = peer.address;
  *inProgress = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return NetError::kNone;
  }
  // An interrupted connect goes on in the background like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return FromErrno(errno);
  *inProgress = true;
  return NetError::kNone;
}

NetError Wait(int socket, int wanted, Deadline deadline, int* ready) {
  // An error or hang-up wakes poll whatever is asked for. The stop request's
  // descriptor stays readable once a stop has been asked for.
  short events = static_cast<short>(((wanted & kReadable) != 0 ? POLLIN : 0) |
                                    ((wanted & kWritable) != 0 ? POLLOUT : 0));
  const int stop = util::StopWakeDescriptor();
  for (;;) {
    if (util::StopRequested()) return NetError::kStopped;
    pollfd entries[2] = {{socket, events, 0}, {stop, POLLIN, 0}};
    int n = ::poll(entries, stop >= 0 ? 2 : 1, MillisecondsLeft(deadline));
    if (n > 0 && entries[0].revents == 0) continue;  // the stop: seen above
    if (n > 0) {
      const short seen = entries[0].revents;
      *ready = ((seen & POLLIN) != 0 ? kReadable : 0) | ((seen & POLLOUT) != 0 ? kWritable : 0) |
               ((seen & POLLERR) != 0 ? kException : 0);
      return NetError::kNone;
    }
    if (n == 0) {
      if (Clock::now() >= deadline) return NetError::kTimedOut;
      continue;  // poll rounds down below a millisecond
    }
    if (errno != EINTR) return FromErrno(errno);
  }
}

NetError PendingError(int socket) {
  int err = 0;
  socklen_t length = sizeof err;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return FromErrno(errno);
  return err == 0 ? NetError::kNone : FromErrno(err);
}

NetError ConnectOutcome(int socket, int /*ready*/) { return PendingError(socket); }

Io Send(int socket, Peer /*peer*/, const char* bytes, int length, int* count, NetError* error) {
  ssize_t sent = ::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent > 0) {
    *count = static_cast<int>(sent);
    return Io::kDone;
  }
  if (sent < 0 && errno == EINTR) return Io::kRetry;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    *error = FromErrno(errno);
    return Io::kFailed;
  }
  return Io::kWaitFirst;
}

Io Receive(int socket, char* bytes, int capacity, int* count, NetError* error) {
  ssize_t received = ::recv(socket, bytes, static_cast<size_t>(capacity), 0);
  if (received < 0) {
    if (errno == EINTR) return Io::kRetry;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWaitFirst;
    *error = FromErrno(errno);
    return Io::kFailed;
  }
  *count = static_cast<int>(received);
  return Io::kDone;
}

void Close(int socket) { ::close(socket); }

}  // namespace termlink::native
