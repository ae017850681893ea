// Windows side of the socket channel, over Windows Sockets 1.1 (wsock32).
// Every socket call of the channel lives here; the codes are the platform's
// own error numbers, fetched in one place (LastError).
#include <winsock.h>

#include <cerrno>
#include <cstring>

#include "link/qx_socket_platform.h"
#include "util/termination.h"

namespace termlink {
namespace {

constexpr int kConnectFailed = WSAECONNREFUSED;  // 10061

static_assert(kInvalid == WSAEINVAL && kWouldBlock == WSAEWOULDBLOCK &&
              kNoAddress == WSAEADDRNOTAVAIL && kAborted == WSAECONNABORTED &&
              kNoData == WSANO_DATA);

// The record keeps the descriptor as an int, as on every platform. Windows
// socket handles are small kernel handle values that fit in 32 bits.
SOCKET ToSocket(int fd) { return static_cast<SOCKET>(fd); }

// The one place where the platform's error number is taken.
int LastError() { return ::WSAGetLastError(); }

// Set once the socket library has been started: the one state the whole
// process shares. The library stays started until the process ends.
bool networkStarted = false;

// The time left until the deadline, rounded up to whole microseconds, at
// most kStopCheckMs: a wait looks for a stop request that often.
timeval TimeLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  if (left > int64_t{util::kStopCheckMs} * 1000) left = int64_t{util::kStopCheckMs} * 1000;
  timeval value{};
  value.tv_sec = static_cast<long>(left / 1000000);
  value.tv_usec = static_cast<long>(left % 1000000);
  return value;
}

}  // namespace

// Every read waits for the socket to be readable first.
const bool kNativeReceiveTriesFirst = false;

int NativeOutOfMemory() { return ENOMEM; }

int NativeStart() {
  if (networkStarted) return 0;
  WSADATA data{};
  // WSAStartup reports its failure as its result, not through LastError.
  int result = ::WSAStartup(MAKEWORD(1, 1), &data);
  if (result != 0) return result;
  networkStarted = true;
  return 0;
}

uint32_t NativeParseDotted(const char* text) { return static_cast<uint32_t>(::inet_addr(text)); }

int NativeLookup(const char* name, uint32_t* address) {
  const hostent* found = ::gethostbyname(name);
  if (found == nullptr) return LastError();
  if (found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr ||
      found->h_addr_list[0] == nullptr) {
    return kNoData;
  }
  std::memcpy(address, found->h_addr_list[0], sizeof *address);
  return 0;
}

int NativeOpen(int* socket) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return LastError();
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    int code = LastError();
    ::closesocket(s);
    return code;
  }
  // Commands go out at once instead of waiting for the terminal to
  // acknowledge what came before (which it may delay); if the option cannot
  // be set, the connection still works, only slower.
  BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
  *socket = static_cast<int>(s);
  return 0;
}

int NativeStartConnect(int socket, const QXSocket& handle, bool* inProgress) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = ::htons(handle.port);
  peer.sin_addr.s_addr = handle.address;
  *inProgress = false;
  if (::connect(ToSocket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    return 0;
  }
  int err = LastError();
  if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
  *inProgress = true;
  return 0;
}

// A failed connect is signalled in the exception set.
Wait NativeWait(int socket, int wanted, Clock::time_point deadline, int* ready, int* code) {
  SOCKET s = ToSocket(socket);
  for (;;) {
    if (util::StopRequested()) return Wait::kStopped;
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
      continue;  // a slice of the wait, or woken a little early
    }
    int err = LastError();
    if (err == WSAEINTR) continue;
    *code = err;
    return Wait::kFailed;
  }
}

int NativePendingError(int socket) {
  int err = 0;
  int length = sizeof err;
  if (::getsockopt(ToSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                   &length) != 0) {
    return LastError();
  }
  return err;
}

int NativeConnectResult(int socket, int ready) {
  // A failed connect shows in the exception set, its reason in SO_ERROR.
  int err = NativePendingError(socket);
  if (err != 0) return err;
  // Signalled as failed without a reason: the terminal did not take it.
  if ((ready & kException) != 0) return kConnectFailed;
  return 0;
}

Io NativeSend(const QXSocket& handle, const char* bytes, int length, int* count, int* code) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = ::htons(handle.port);
  peer.sin_addr.s_addr = handle.address;
  int sent = ::sendto(ToSocket(handle.socket), bytes, length, 0,
                      reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (sent > 0) {
    *count = sent;
    return Io::kDone;
  }
  if (sent == SOCKET_ERROR) {
    int err = LastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINTR) {
      *code = err;
      return Io::kFailed;
    }
  }
  return Io::kWaitFirst;
}

Io NativeReceive(int socket, char* bytes, int capacity, int* count, int* code) {
  int received = ::recvfrom(ToSocket(socket), bytes, capacity, 0, nullptr, nullptr);
  if (received == SOCKET_ERROR) {
    int err = LastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) return Io::kRetry;
    *code = err;
    return Io::kFailed;
  }
  *count = received;
  return Io::kDone;
}

int NativeClose(int socket) {
  if (::closesocket(ToSocket(socket)) != 0) return LastError();
  return 0;
}

}  // namespace termlink
