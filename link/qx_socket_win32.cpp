// Windows side of the socket channel, over Windows Sockets 1.1 (wsock32).
// Every socket call of the channel lives here; the codes are the platform's
// own error numbers, fetched in one place (LastError).
#include <winsock.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "link/qx_socket.h"

namespace termlink {
namespace {

constexpr char kTag[] = "QXSocket";

constexpr int kInvalid = WSAEINVAL;              // 10022
constexpr int kWouldBlock = WSAEWOULDBLOCK;      // 10035
constexpr int kNoAddress = WSAEADDRNOTAVAIL;     // 10049
constexpr int kAborted = WSAECONNABORTED;        // 10053
constexpr int kNoData = WSANO_DATA;              // 11004
constexpr int kConnectFailed = WSAECONNREFUSED;  // 10061

static_assert(kInvalid == 10022 && kWouldBlock == 10035 && kNoAddress == 10049 &&
              kAborted == 10053 && kNoData == 11004);

// The record keeps the descriptor as an int, as on every platform. Windows
// socket handles are small kernel handle values that fit in 32 bits.
int ToRecord(SOCKET s) { return static_cast<int>(s); }
SOCKET ToSocket(int fd) { return static_cast<SOCKET>(fd); }

// The one place where the platform's error number is taken.
int LastError() { return ::WSAGetLastError(); }

// Set once the socket library has been started: the one state the whole
// process shares. The library stays started until the process ends.
bool networkStarted = false;

bool HasTag(const QXSocket* handle) {
  return handle != nullptr && std::memcmp(handle->tag, kTag, sizeof kTag) == 0;
}

int Record(QXSocket* handle, int code) {
  handle->lastError = code;
  return code;
}

void CloseQuietly(QXSocket* handle) {
  if (handle->socket != -1) ::closesocket(ToSocket(handle->socket));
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

// The time left until the deadline, rounded up to whole microseconds.
timeval TimeLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  timeval value{};
  value.tv_sec = static_cast<long>(left / 1000000);
  value.tv_usec = static_cast<long>(left % 1000000);
  return value;
}

enum class Wait { kReady, kTimedOut, kFailed };

enum : int { kReadable = 1, kWritable = 2, kException = 4 };

// Waits until the socket shows one of the `wanted` conditions: readable,
// writable, or an exception (where a failed connect is signalled), or the
// deadline passes. On kReady *ready holds the conditions seen; on kFailed *err holds
// the platform's error.
Wait WaitFor(SOCKET s, int wanted, Clock::time_point deadline, int* ready, int* err) {
  for (;;) {
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if ((wanted & kReadable) != 0) FD_SET(s, &readSet);
    if ((wanted & kWritable) != 0) FD_SET(s, &writeSet);
    if ((wanted & kException) != 0) FD_SET(s, &exceptSet);
    timeval left = TimeLeft(deadline);
    int n = ::select(0, &readSet, &writeSet, &exceptSet, &left);
    if (n > 0) {
      *ready = (FD_ISSET(s, &readSet) ? kReadable : 0) | (FD_ISSET(s, &writeSet) ? kWritable : 0) |
               (FD_ISSET(s, &exceptSet) ? kException : 0);
      return Wait::kReady;
    }
    if (n == 0) {
      if (Clock::now() >= deadline) return Wait::kTimedOut;
      continue;  // woken a little early
    }
    int code = LastError();
    if (code == WSAEINTR) continue;
    *err = code;
    return Wait::kFailed;
  }
}

// The socket's pending error (0 when there is none).
int PendingError(SOCKET s) {
  int err = 0;
  int length = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length) != 0) {
    return LastError();
  }
  return err;
}

}  // namespace

void QXSocketDeleter::operator()(QXSocket* handle) const { SocketDestroy(handle); }

QXSocketPtr SocketCreate(int* error) {
  QXSocket* handle = new (std::nothrow) QXSocket{};
  if (handle == nullptr) {
    if (error != nullptr) *error = ENOMEM;
    return nullptr;
  }
  std::memcpy(handle->tag, kTag, sizeof kTag);
  handle->socket = -1;
  if (!networkStarted) {
    WSADATA data{};
    // WSAStartup reports its failure as its result, not through LastError.
    int result = ::WSAStartup(MAKEWORD(1, 1), &data);
    if (result != 0) {
      delete handle;
      if (error != nullptr) *error = result;
      return nullptr;
    }
    networkStarted = true;
  }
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
  if (dotted.size() >= sizeof handle->addressText) {
    handle->address = 0;
    return Record(handle, kInvalid);
  }
  std::string text(dotted);
  unsigned long parsed =
      text.size() == std::strlen(text.c_str()) ? ::inet_addr(text.c_str()) : INADDR_NONE;
  if (parsed == 0 || parsed == INADDR_NONE) {
    handle->address = 0;
    return Record(handle, kInvalid);
  }
  handle->address = static_cast<uint32_t>(parsed);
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
  const hostent* found = ::gethostbyname(text.c_str());
  if (found == nullptr) return Record(handle, LastError());
  if (found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr ||
      found->h_addr_list[0] == nullptr) {
    return Record(handle, kNoData);
  }
  uint32_t address = 0;
  std::memcpy(&address, found->h_addr_list[0], sizeof address);
  handle->address = address;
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

  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Record(handle, LastError());
  handle->socket = ToRecord(s);
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return Fail(handle, LastError());

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = ::htons(handle->port);
  peer.sin_addr.s_addr = handle->address;
  Clock::time_point deadline = DeadlineAfter(handle);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  int err = LastError();
  if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return Fail(handle, err);
  Record(handle, kWouldBlock);

  int ready = 0;
  switch (WaitFor(s, kWritable | kException, deadline, &ready, &err)) {
    case Wait::kTimedOut:
      return Fail(handle, kAborted);
    case Wait::kFailed:
      return Fail(handle, err);
    case Wait::kReady:
      break;
  }
  // A failed connect shows in the exception set, its reason in SO_ERROR: a
  // refusal or an unreachable terminal is reported at once.
  err = PendingError(s);
  if (err != 0) return Fail(handle, err);
  // Signalled as failed without a reason: the terminal did not take it.
  if ((ready & kException) != 0) return Fail(handle, kConnectFailed);
  return 0;
}

int SocketSend(QXSocket* handle, const void* bytes, int length, int wait) {
  if (!HasTag(handle)) return -1;
  if (handle->socket == -1 || length < 0 || (bytes == nullptr && length > 0)) {
    Record(handle, kInvalid);
    return -1;
  }
  SOCKET s = ToSocket(handle->socket);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = ::htons(handle->port);
  peer.sin_addr.s_addr = handle->address;
  const char* next = static_cast<const char*>(bytes);
  int left = length;
  int ready = 0;
  int err = 0;
  while (left > 0) {
    int sent = ::sendto(s, next, left, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (sent > 0) {
      next += sent;
      left -= sent;
      continue;
    }
    if (sent == SOCKET_ERROR) {
      err = LastError();
      if (err != WSAEWOULDBLOCK && err != WSAEINTR) {
        Fail(handle, err);
        return -1;
      }
    }
    // No room: wait for the terminal to take some of what is queued.
    switch (WaitFor(s, kWritable, DeadlineAfter(handle), &ready, &err)) {
      case Wait::kTimedOut:
        Fail(handle, kAborted);
        return 0;
      case Wait::kFailed:
        Fail(handle, err);
        return -1;
      case Wait::kReady:
        break;  // an error shows in the next send
    }
  }
  if (wait == 0) return length;

  switch (WaitFor(s, kWritable, DeadlineAfter(handle), &ready, &err)) {
    case Wait::kTimedOut:
      Fail(handle, kAborted);
      return 0;
    case Wait::kFailed:
      Fail(handle, err);
      return -1;
    case Wait::kReady:
      break;
  }
  // A connection that broke meanwhile shows as writable too; its error is
  // reported by the next send or receive.
  return length;
}

int SocketReceive(QXSocket* handle, void* buffer, int size, int wanted) {
  if (!HasTag(handle)) return -1;
  if (handle->socket == -1 || buffer == nullptr || size <= 0) {
    Record(handle, kInvalid);
    return -1;
  }
  SOCKET s = ToSocket(handle->socket);
  char* bytes = static_cast<char*>(buffer);
  int target = size < wanted ? size : wanted;
  Clock::time_point deadline = DeadlineAfter(handle);
  int received = 0;
  int ready = 0;
  int err = 0;
  for (;;) {
    switch (WaitFor(s, kReadable, deadline, &ready, &err)) {
      case Wait::kTimedOut:
        return 0;
      case Wait::kFailed:
        Fail(handle, err);
        return -1;
      case Wait::kReady:
        break;
    }
    int count = ::recvfrom(s, bytes + received, size - received, 0, nullptr, nullptr);
    if (count == SOCKET_ERROR) {
      err = LastError();
      if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
      Fail(handle, err);
      return -1;
    }
    if (count == 0) return received;  // the terminal closed the connection
    received += count;
    if (received >= target || Clock::now() >= deadline) return received;
  }
}

int SocketClose(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  if (handle->socket == -1) return 0;
  SOCKET s = ToSocket(handle->socket);
  handle->socket = -1;
  if (::closesocket(s) != 0) return Record(handle, LastError());
  return 0;
}

int SocketLastError(const QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  return handle->lastError;
}

}  // namespace termlink
