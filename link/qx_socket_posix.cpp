// POSIX side of the socket channel. Every system call of the channel and the
// one translation of system errors into channel codes live here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "link/qx_socket.h"

// Where sends cannot be told not to raise SIGPIPE, the socket is told once.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace termlink {
namespace {

constexpr char kTag[] = "QXSocket";

constexpr int kInvalid = 10022;
constexpr int kWouldBlock = 10035;
constexpr int kNoAddress = 10049;
constexpr int kAborted = 10053;

constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;
constexpr int kNoData = 11004;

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

bool HasTag(const QXSocket* handle) {
  return handle != nullptr && std::memcmp(handle->tag, kTag, sizeof kTag) == 0;
}

int Record(QXSocket* handle, int code) {
  handle->lastError = code;
  return code;
}

void CloseQuietly(QXSocket* handle) {
  if (handle->socket >= 0) ::close(handle->socket);
  handle->socket = -1;
}

// Records `code` and closes the connection; returns the code.
int Fail(QXSocket* handle, int code) {
  Record(handle, code);
  CloseQuietly(handle);
  return code;
}

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(const QXSocket* handle) {
  int seconds = handle->timeoutSeconds > 0 ? handle->timeoutSeconds : 0;
  return Clock::now() + std::chrono::seconds(seconds);
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Wait { kReady, kTimedOut, kFailed };

// Waits until the socket shows one of `events` (an error or hang-up also
// wakes it) or the deadline passes. On kFailed *err holds errno.
Wait WaitFor(int fd, short events, Clock::time_point deadline, short* revents, int* err) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (n > 0) {
      *revents = entry.revents;
      return Wait::kReady;
    }
    if (n == 0) {
      if (Clock::now() >= deadline) return Wait::kTimedOut;
      continue;  // poll rounds down below a millisecond
    }
    if (errno == EINTR) continue;
    *err = errno;
    return Wait::kFailed;
  }
}

// The socket's pending error (0 when there is none).
int PendingError(int fd) {
  int err = 0;
  socklen_t length = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
  return err;
}

}  // namespace

void QXSocketDeleter::operator()(QXSocket* handle) const { SocketDestroy(handle); }

QXSocketPtr SocketCreate(int* error) {
  QXSocket* handle = new (std::nothrow) QXSocket{};
  if (handle == nullptr) {
    if (error != nullptr) *error = ChannelCode(ENOMEM);
    return nullptr;
  }
  std::memcpy(handle->tag, kTag, sizeof kTag);
  handle->socket = -1;
  // Nothing to start on POSIX; a send to a vanished peer is kept from raising
  // SIGPIPE per call (MSG_NOSIGNAL) or per socket (SO_NOSIGPIPE).
  return QXSocketPtr(handle);
}

int SocketDestroy(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  SocketClose(handle);
  std::memset(handle->tag, 0, sizeof handle->tag);
  delete handle;
  return 0;
}

int SocketSetAddress(QXSocket* handle, std::string_view dotted) {
  if (!HasTag(handle)) return kInvalid;
  in_addr parsed{};
  if (dotted.size() >= sizeof handle->addressText) {
    handle->address = 0;
    return Record(handle, kInvalid);
  }
  std::string text(dotted);
  if (text.size() != std::strlen(text.c_str()) ||
      ::inet_pton(AF_INET, text.c_str(), &parsed) != 1 || parsed.s_addr == 0 ||
      parsed.s_addr == INADDR_NONE) {
    handle->address = 0;
    return Record(handle, kInvalid);
  }
  handle->address = parsed.s_addr;
  std::memcpy(handle->addressText, text.c_str(), text.size() + 1);
  return 0;
}

int SocketResolveHost(QXSocket* handle, std::string_view name) {
  if (!HasTag(handle)) return kInvalid;
  std::string text(name);
  // A NUL inside the name would have a shorter name looked up.
  if (text.size() >= sizeof handle->hostName || text.size() != std::strlen(text.c_str())) {
    return Record(handle, kInvalid);
  }
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    errno = 0;
    int result = ::getaddrinfo(text.c_str(), nullptr, &hints, &found);
    if (result != 0) return Record(handle, LookupCode(result, errno));
    const addrinfo* entry = found;
    while (entry != nullptr && entry->ai_family != AF_INET) entry = entry->ai_next;
    if (entry == nullptr) {
      ::freeaddrinfo(found);
      return Record(handle, kNoData);
    }
    parsed = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  handle->address = parsed.s_addr;
  std::memcpy(handle->hostName, text.c_str(), text.size() + 1);
  return 0;
}

int SocketSetPort(QXSocket* handle, uint16_t port) {
  if (!HasTag(handle)) return kInvalid;
  handle->port = port;
  return 0;
}

int SocketSetTimeout(QXSocket* handle, int seconds) {
  if (!HasTag(handle)) return kInvalid;
  handle->timeoutSeconds = seconds;
  return 0;
}

int SocketConnect(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  CloseQuietly(handle);
  if (handle->address == 0) return Record(handle, kNoAddress);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Record(handle, ChannelCode(errno));
  handle->socket = fd;
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail(handle, ChannelCode(errno));
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(handle->port);
  peer.sin_addr.s_addr = handle->address;
  Clock::time_point deadline = DeadlineAfter(handle);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  // An interrupted connect goes on in the background like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return Fail(handle, ChannelCode(errno));
  Record(handle, kWouldBlock);

  short revents = 0;
  int err = 0;
  switch (WaitFor(fd, POLLOUT, deadline, &revents, &err)) {
    case Wait::kTimedOut:
      return Fail(handle, kAborted);
    case Wait::kFailed:
      return Fail(handle, ChannelCode(err));
    case Wait::kReady:
      break;
  }
  // Writable or woken by an error: a refusal or an unreachable terminal shows
  // here at once.
  err = PendingError(fd);
  if (err != 0) return Fail(handle, ChannelCode(err));
  return 0;
}

int SocketSend(QXSocket* handle, const void* bytes, int length, int wait) {
  if (!HasTag(handle)) return -1;
  if (handle->socket < 0 || length < 0 || (bytes == nullptr && length > 0)) {
    Record(handle, kInvalid);
    return -1;
  }
  const char* next = static_cast<const char*>(bytes);
  size_t left = static_cast<size_t>(length);
  short revents = 0;
  int err = 0;
  while (left > 0) {
    ssize_t sent = ::send(handle->socket, next, left, MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      left -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(handle, ChannelCode(errno));
      return -1;
    }
    // No room: wait for the terminal to take some of what is queued.
    switch (WaitFor(handle->socket, POLLOUT, DeadlineAfter(handle), &revents, &err)) {
      case Wait::kTimedOut:
        Fail(handle, kAborted);
        return 0;
      case Wait::kFailed:
        Fail(handle, ChannelCode(err));
        return -1;
      case Wait::kReady:
        break;  // an error shows in the next send
    }
  }
  if (wait == 0) return length;

  switch (WaitFor(handle->socket, POLLOUT, DeadlineAfter(handle), &revents, &err)) {
    case Wait::kTimedOut:
      Fail(handle, kAborted);
      return 0;
    case Wait::kFailed:
      Fail(handle, ChannelCode(err));
      return -1;
    case Wait::kReady:
      break;
  }
  if ((revents & POLLERR) != 0) {
    err = PendingError(handle->socket);
    if (err != 0) {
      Fail(handle, ChannelCode(err));
      return -1;
    }
  }
  return length;
}

int SocketReceive(QXSocket* handle, void* buffer, int size, int wanted) {
  if (!HasTag(handle)) return -1;
  if (handle->socket < 0 || buffer == nullptr || size <= 0) {
    Record(handle, kInvalid);
    return -1;
  }
  char* bytes = static_cast<char*>(buffer);
  int target = size < wanted ? size : wanted;
  Clock::time_point deadline = DeadlineAfter(handle);
  int received = 0;
  short revents = 0;
  int err = 0;
  // Data that are already there are taken at once; the wait comes only when
  // the socket has nothing to give.
  bool wait = false;
  for (;;) {
    if (wait) {
      switch (WaitFor(handle->socket, POLLIN, deadline, &revents, &err)) {
        case Wait::kTimedOut:
          return 0;
        case Wait::kFailed:
          Fail(handle, ChannelCode(err));
          return -1;
        case Wait::kReady:
          break;
      }
    }
    ssize_t count =
        ::recv(handle->socket, bytes + received, static_cast<size_t>(size - received), 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Clock::now() >= deadline) return 0;
        wait = true;
        continue;
      }
      Fail(handle, ChannelCode(errno));
      return -1;
    }
    wait = true;
    if (count == 0) return received;  // the terminal closed the connection
    received += static_cast<int>(count);
    if (received >= target || Clock::now() >= deadline) return received;
  }
}

int SocketClose(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  if (handle->socket < 0) return 0;
  int fd = handle->socket;
  handle->socket = -1;
  if (::close(fd) != 0 && errno != EINTR) return Record(handle, ChannelCode(errno));
  return 0;
}

int SocketLastError(const QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  return handle->lastError;
}

}  // namespace termlink
