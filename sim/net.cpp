/*
 * Wraps POSIX sockets for the simulator: a process-wide stop flag set by SIGTERM or SIGINT, an
 * owned descriptor, a buffered connection, a listener and an outgoing connect. Every wait goes
 * through ppoll with waitMask, which InstallStopHandlers fills so that the stop signals are
 * unblocked only during a wait. Sockets are non-blocking: reads, sends and accepts retry after a
 * wait when the kernel reports EAGAIN. Connection keeps a 64 KiB input buffer that ReadLine fills
 * and ReadSome empties first, so line reads and raw reads see bytes in order.
 */
#include "sim/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace sim {
namespace {

// Signals are process-wide, so are these two: the flag the handler sets, and
// the signal mask under which waits run (the stop signals are blocked
// everywhere else, so a stop can only interrupt a wait, never get lost
// between a check and a wait).
volatile std::sig_atomic_t stopRequested = 0;
// Set only by InstallStopHandlers: the mask from before the stop signals were blocked, with those
// signals removed from it.
sigset_t waitMask;

void OnStopSignal(int) { stopRequested = 1; }

// Waits for `events` on fd for at most timeoutMs; returns 1 when ready, 0 on
// time-out, -1 on a stop request or an error.
int WaitFor(int fd, short events, int timeoutMs) {
  for (;;) {
    if (stopRequested) return -1;
    pollfd entry{fd, events, 0};
    // Milliseconds split into seconds and nanoseconds: 2500 gives {2, 500000000}.
    timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    int rc = ::ppoll(&entry, 1, &limit, &waitMask);
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stops, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
}

bool StopRequested() { return stopRequested != 0; }

SocketFd::~SocketFd() { Close(); }

// The old descriptor is closed before the new one is taken, and other is left at -1 so that only
// one object closes it; a self-move changes nothing.
SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void SocketFd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SocketFd::Reset() {
  if (fd_ < 0) return;
  // Linger on with a zero time makes close abort the connection with a reset instead of an orderly
  // close.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

Connection::Connection(SocketFd socket) : socket_(std::move(socket)), input_(64 * 1024) {}

// A time-out after kIdleLimitMs counts as a failure, the same as a stop or an error.
int Connection::Wait(short events) {
  int ready = WaitFor(socket_.get(), events, kIdleLimitMs);
  return ready == 1 ? 0 : -1;
}

// Returns 1 with the line up to its LF (a CR before it stays), -2 when maxLength would be passed
// before an LF, 0 when the peer closes first and -1 on failure. On -2, 0 or -1 the bytes already
// read stay in *line. With maxLength 10 and "abc" then LF and "def" buffered, it returns "abc" and
// leaves "def" for the next read.
int Connection::ReadLine(std::string* line, size_t maxLength) {
  line->clear();
  for (;;) {
    const char* begin = input_.data() + inputStart_;
    const char* end = input_.data() + inputEnd_;
    const void* newline = std::memchr(begin, '\n', static_cast<size_t>(end - begin));
    size_t take = newline != nullptr
                      ? static_cast<size_t>(static_cast<const char*>(newline) - begin)
                      : static_cast<size_t>(end - begin);
    if (line->size() + take > maxLength) return -2;
    line->append(begin, take);
    if (newline != nullptr) {
      inputStart_ += take + 1;
      return 1;
    }
    // The buffer is emptied first so that ReadSome reads from the socket into its start instead of
    // copying from the buffer.
    inputStart_ = inputEnd_ = 0;
    int64_t n = ReadSome(input_.data(), input_.size());
    if (n <= 0) return static_cast<int>(n);
    inputEnd_ = static_cast<size_t>(n);
  }
}

// Returns buffered bytes before reading the socket, 0 when the peer has closed, and -1 on failure
// or when the idle wait fails.
int64_t Connection::ReadSome(char* buffer, size_t size) {
  if (!socket_.IsOpen()) return -1;
  if (inputStart_ < inputEnd_) {
    size_t n = std::min(size, inputEnd_ - inputStart_);
    std::memcpy(buffer, input_.data() + inputStart_, n);
    inputStart_ += n;
    return static_cast<int64_t>(n);
  }
  for (;;) {
    ssize_t n = ::recv(socket_.get(), buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // Records a reset by the peer before the read fails.
    if (errno == ECONNRESET) peerReset_ = true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (Wait(POLLIN) != 0) return -1;
  }
}

// Partial sends loop until every byte has gone; it waits only while the socket's send buffer is
// full.
int Connection::SendAll(std::string_view bytes) {
  if (!socket_.IsOpen()) return -1;
  while (!bytes.empty()) {
    ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (Wait(POLLOUT) != 0) return -1;
  }
  return 0;
}

// Returns 0 when the whole ms elapsed, and -1 when a stop or a failure of the connection ends the
// wait early.
int Connection::Pause(int ms) {
  if (!socket_.IsOpen()) return -1;
  // No events asked for: only a failure of the connection ends it early.
  return WaitFor(socket_.get(), 0, ms) == 0 ? 0 : -1;
}

// Bytes already buffered count as readable without polling.
int Connection::WaitReadable(int ms) {
  if (!socket_.IsOpen()) return -1;
  if (inputStart_ < inputEnd_) return 1;
  return WaitFor(socket_.get(), POLLIN, ms);
}

void Connection::DrainUntilClosed() {
  std::vector<char> scratch(64 * 1024);
  while (ReadSome(scratch.data(), scratch.size()) > 0) {
  }
}

void Connection::Stall() {
  // No events asked for: only a failure of the connection ends the wait.
  WaitFor(socket_.get(), 0, kIdleLimitMs);
}

void Connection::Close() { socket_.Close(); }

// A half close: the peer sees the end of the stream, and this side can still read.
void Connection::ShutdownSend() {
  if (socket_.IsOpen()) ::shutdown(socket_.get(), SHUT_WR);
}

void Connection::Reset() { socket_.Reset(); }

// IPv4 only. With port 0 the kernel picks a port, which getsockname below stores in port_; the
// socket becomes a member only on success.
int Listener::Open(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    *error = "'" + address + "' is not a dotted IPv4 address";
    return -1;
  }
  SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.IsOpen()) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(socket.get(), 8) != 0) {
    *error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return -1;
  }
  socklen_t length = sizeof local;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  socket_ = std::move(socket);
  return 0;
}

int Listener::Accept(Connection* connection, std::string* peer, std::string* error, int waitMs) {
  SocketFd socket;
  int rc = AcceptSocket(&socket, peer, error, waitMs);
  if (rc != 0) return rc;
  *connection = Connection(std::move(socket));
  return 0;
}

// Returns 0 with a connection, -1 on an error or a stop (with error left empty on a stop), and -2
// once waitMs has elapsed.
int Listener::AcceptSocket(SocketFd* socket, std::string* peer, std::string* error, int waitMs) {
  error->clear();
  int waited = 0;
  for (;;) {
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    int fd = ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&remote), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      // Every write leaves at once in a segment of its own, as a terminal's
      // small replies do; drips and replies in pieces depend on it.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text);
      *peer = std::string(text) + ":" + std::to_string(ntohs(remote.sin_port));
      *socket = SocketFd(fd);
      return 0;
    }
    // A peer that left before it was accepted is skipped, and the loop goes on.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = std::string("accept: ") + std::strerror(errno);
      return -1;
    }
    // No idle limit while waiting for the next peer: only a stop or waitMs
    // ends it.
    int slice = waitMs < 0 ? 60000 : std::min(1000, waitMs - waited);
    if (waitMs >= 0 && slice <= 0) return -2;
    int ready = WaitFor(socket_.get(), POLLIN, slice);
    if (ready < 0) {
      if (!stopRequested) *error = std::string("poll: ") + std::strerror(errno);
      return -1;
    }
    // Only time-outs add to waited; a wakeup whose accept then finds nothing loops without
    // counting.
    if (ready == 0) waited += slice;
  }
}

// Returns 0 with socket set, or -1 with error set, except after a stop, when error stays empty.
int ConnectTo(const std::string& address, uint16_t port, int timeoutMs, SocketFd* socket,
              std::string* error) {
  error->clear();
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &remote.sin_addr) != 1) {
    *error = "'" + address + "' is not a dotted IPv4 address";
    return -1;
  }
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.IsOpen()) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A connect that completes at once skips the wait; otherwise the socket becoming writable within
  // timeoutMs ends it.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) {
      *error = std::strerror(errno);
      return -1;
    }
    int ready = WaitFor(fd.get(), POLLOUT, timeoutMs);
    if (ready <= 0) {
      if (ready == 0) *error = std::strerror(ETIMEDOUT);
      if (ready < 0 && !stopRequested) *error = std::string("poll: ") + std::strerror(errno);
      return -1;
    }
    // Writability only says the attempt ended; SO_ERROR tells whether it failed.
    int failure = 0;
    socklen_t length = sizeof failure;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length);
    if (failure != 0) {
      *error = std::strerror(failure);
      return -1;
    }
  }
  *socket = std::move(fd);
  return 0;
}

// Returns the number of entries with events (their revents tell which), 0 on time-out, and -1 on a
// stop or an error.
int WaitForAny(pollfd* entries, size_t count, int timeoutMs) {
  for (;;) {
    if (stopRequested) return -1;
    timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    int rc = ::ppoll(entries, count, &limit, &waitMask);
    if (rc >= 0) return rc;
    if (errno != EINTR) return -1;
  }
}

}  // namespace sim
