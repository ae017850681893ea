// Windows side of the socket connection, over Windows Sockets 1.1 (wsock32).
// Every socket call of the connection lives here; the platform's error
// numbers are the NetError numbers, taken in one place (LastError).
#include <winsock.h>

#include <cerrno>
#include <cstring>

#include "link/socket_connection_native.h"
#include "util/termination.h"

namespace termlink::native {
namespace {

static_assert(Code(NetError::kStopped) == WSAEINTR && Code(NetError::kInvalid) == WSAEINVAL &&
              Code(NetError::kWouldBlock) == WSAEWOULDBLOCK &&
              Code(NetError::kNoAddress) == WSAEADDRNOTAVAIL &&
              Code(NetError::kAborted) == WSAECONNABORTED &&
              Code(NetError::kReset) == WSAECONNRESET &&
              Code(NetError::kTimedOut) == WSAETIMEDOUT &&
              Code(NetError::kRefused) == WSAECONNREFUSED &&
              Code(NetError::kUnreachable) == WSAEHOSTUNREACH &&
              Code(NetError::kHostNotFound) == WSAHOST_NOT_FOUND &&
              Code(NetError::kTryAgain) == WSATRY_AGAIN &&
              Code(NetError::kNoRecovery) == WSANO_RECOVERY &&
              Code(NetError::kNoData) == WSANO_DATA);

// The connection keeps the descriptor as an int, as on every platform.
// Windows socket handles are small kernel handle values that fit in 32 bits.
SOCKET ToSocket(int fd) { return static_cast<SOCKET>(fd); }

// The one place where the platform's error number is taken.
NetError LastError() { return NetError{::WSAGetLastError()}; }

// Set once the socket library has been started: the one state the whole
// process shares. The library stays started until the process ends.
bool networkStarted = false;

// The time left until the deadline, rounded up to whole microseconds, at
// most kStopCheckMs: a wait looks for a stop request that often.
timeval TimeLeft(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  if (left > int64_t{util::kStopCheckMs} * 1000) left = int64_t{util::kStopCheckMs} * 1000;
  timeval value{};
  value.tv_sec = static_cast<long>(left / 1000000);
  value.tv_usec = static_cast<long>(left % 1000000);
  return value;
}

sockaddr_in Address(Peer peer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(peer.port);
  address.sin_addr.s_addr = peer.address;
  return address;
}

}  // namespace

// Every read waits for the socket to be readable first.
const bool kReceiveTriesFirst = false;

NetError OutOfMemory() { return NetError{ENOMEM}; }

NetError Start() {
  if (networkStarted) return NetError::kNone;
  WSADATA data{};
  // WSAStartup reports its failure as its result, not through LastError.
  int result = ::WSAStartup(MAKEWORD(1, 1), &data);
  if (result != 0) return NetError{result};
  networkStarted = true;
  return NetError::kNone;
}

uint32_t ParseDotted(const char* text) { return static_cast<uint32_t>(::inet_addr(text)); }

NetError Lookup(const char* name, uint32_t* address) {
  const hostent* found = ::gethostbyname(name);
  if (found == nullptr) return LastError();
  if (found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr ||
      found->h_addr_list[0] == nullptr) {
    return NetError::kNoData;
  }
  std::memcpy(address, found->h_addr_list[0], sizeof *address);
  return NetError::kNone;
}

NetError Open(int* socket) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return LastError();
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    NetError error = LastError();
    ::closesocket(s);
    return error;
  }
  // Commands go out at once instead of waiting for the terminal to
  // acknowledge what came before (which it may delay); if the option cannot
  // be set, the connection still works, only slower.
  BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
  *socket = static_cast<int>(s);
  return NetError::kNone;
}

NetError StartConnect(int socket, Peer peer, bool* inProgress) {
  sockaddr_in address = Address(peer);
  *inProgress = false;
  if (::connect(ToSocket(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
      0) {
    return NetError::kNone;
  }
  NetError error = LastError();
  if (Code(error) != WSAEWOULDBLOCK && Code(error) != WSAEINPROGRESS) return error;
  *inProgress = true;
  return NetError::kNone;
}

// A failed connect is signalled in the exception set.
NetError Wait(int socket, int wanted, Deadline deadline, int* ready) {
  SOCKET s = ToSocket(socket);
  for (;;) {
    if (util::StopRequested()) return NetError::kStopped;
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
      return NetError::kNone;
    }
    if (n == 0) {
      if (Clock::now() >= deadline) return NetError::kTimedOut;
      continue;  // a slice of the wait, or woken a little early
    }
    NetError error = LastError();
    if (Code(error) != WSAEINTR) return error;
  }
}

NetError PendingError(int socket) {
  int err = 0;
  int length = sizeof err;
  if (::getsockopt(ToSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                   &length) != 0) {
    return LastError();
  }
  return NetError{err};
}

NetError ConnectOutcome(int socket, int ready) {
  // A failed connect shows in the exception set, its reason in SO_ERROR.
  NetError error = PendingError(socket);
  if (error != NetError::kNone) return error;
  // Signalled as failed without a reason: the terminal did not take it.
  if ((ready & kException) != 0) return NetError::kRefused;
  return NetError::kNone;
}

Io Send(int socket, Peer peer, const char* bytes, int length, int* count, NetError* error) {
  sockaddr_in address = Address(peer);
  int sent = ::sendto(ToSocket(socket), bytes, length, 0,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent > 0) {
    *count = sent;
    return Io::kDone;
  }
  if (sent == SOCKET_ERROR) {
    NetError failure = LastError();
    if (Code(failure) != WSAEWOULDBLOCK && Code(failure) != WSAEINTR) {
      *error = failure;
      return Io::kFailed;
    }
  }
  return Io::kWaitFirst;
}

Io Receive(int socket, char* bytes, int capacity, int* count, NetError* error) {
  int received = ::recvfrom(ToSocket(socket), bytes, capacity, 0, nullptr, nullptr);
  if (received == SOCKET_ERROR) {
    NetError failure = LastError();
    if (Code(failure) == WSAEWOULDBLOCK || Code(failure) == WSAEINTR) return Io::kRetry;
    *error = failure;
    return Io::kFailed;
  }
  *count = received;
  return Io::kDone;
}

void Close(int socket) { ::closesocket(ToSocket(socket)); }

}  // namespace termlink::native
