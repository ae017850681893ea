// The simulator's TCP side (Linux): a listening socket and one accepted
// connection at a time. Every wait is bounded by an idle limit and ends early
// when the process is asked to stop (SIGTERM or SIGINT).
#ifndef ZUBRINOX_SIM_NET_H_
#define ZUBRINOX_SIM_NET_H_

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A connection with no traffic for this long is given up.
inline constexpr int kIdleLimitMs = 120000;

// Arranges for SIGTERM and SIGINT to interrupt the waits below instead of
// killing the process, and ignores SIGPIPE. Call once, before any wait.
void InstallStopHandlers();

// True once SIGTERM or SIGINT has arrived.
bool StopRequested();

// Waits until one of the entries is ready as poll(2) reports it, for at
// most timeoutMs. Returns the number of entries ready, 0 on time-out, or -1
// on a stop request or an error.
int WaitForAny(pollfd* entries, size_t count, int timeoutMs);

// Owns a socket descriptor; closes it on destruction. Move-only.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd();
  SocketFd(SocketFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;

  int get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Closes with a reset: the peer's next read fails with "connection reset".
  void Reset();

 private:
  int fd_ = -1;
};

// One accepted connection with its read-ahead buffer.
class Connection {
 public:
  Connection() = default;
  explicit Connection(SocketFd socket);

  bool IsOpen() const { return socket_.IsOpen(); }

  // Reads one line that ends in LF into *line (without the LF). Returns 1 for
  // a line, 0 when the peer closed the connection first, -1 on an error, the
  // idle limit or a stop request, -2 when the line grows beyond maxLength.
  int ReadLine(std::string* line, size_t maxLength);

  // Reads up to `size` bytes; returns the count, 0 when the peer has closed,
  // or -1 on an error, the idle limit or a stop request.
  int64_t ReadSome(char* buffer, size_t size);

  // Sends all bytes; returns 0, or -1 on an error, the idle limit or a stop.
  int SendAll(std::string_view bytes);

  // Waits ms milliseconds without reading or sending. Returns 0, or -1 when
  // the connection fails first (the peer reset it, which a peer that closed
  // does once more bytes reach it) or a stop is requested.
  int Pause(int ms);

  // Waits up to ms milliseconds for bytes (or the end of the stream) to
  // read. Returns 1 when a read would not wait, 0 when ms passed, -1 when
  // the connection failed or a stop is requested.
  int WaitReadable(int ms);

  // Reads and discards everything until the peer closes (or the idle limit or
  // a stop request ends the wait).
  void DrainUntilClosed();

  // Neither reads nor sends until the connection fails, the idle limit
  // passes or a stop is requested: a peer that goes on sending finds the
  // window closed.
  void Stall();

  // Closes in an orderly way (the peer reads end of stream).
  void Close();

  // Ends the sending direction only (the peer reads end of stream, and may
  // go on sending).
  void ShutdownSend();

  // True once a read failed because the peer reset the connection.
  bool PeerReset() const { return peerReset_; }

  // Closes with a reset: the peer's next read fails with "connection reset".
  void Reset();

 private:
  // Waits until the socket is ready for `events`; returns 0 or -1.
  int Wait(short events);

  SocketFd socket_;
  bool peerReset_ = false;
  std::vector<char> input_;
  size_t inputStart_ = 0;
  size_t inputEnd_ = 0;
};

// A listening IPv4 TCP socket.
class Listener {
 public:
  // Binds to the dotted address and port and listens. Returns 0, or -1 with
  // *error holding the reason.
  int Open(const std::string& address, uint16_t port, std::string* error);

  // The port actually bound (the chosen one when 0 was asked for).
  uint16_t Port() const { return port_; }

  // Waits for the next connection, for waitMs milliseconds at most (-1: no
  // limit). Returns 0 with *connection open and *peer holding "ADDR:PORT",
  // -2 when waitMs passed without one, or -1 when a stop was requested or
  // accepting failed (*error then holds the reason, empty for a stop).
  int Accept(Connection* connection, std::string* peer, std::string* error, int waitMs = -1);

  // As Accept, but hands over the bare socket (non-blocking, TCP_NODELAY).
  int AcceptSocket(SocketFd* socket, std::string* peer, std::string* error, int waitMs = -1);

 private:
  SocketFd socket_;
  uint16_t port_ = 0;
};

// Connects to the dotted IPv4 address and port, waiting at most timeoutMs.
// Returns 0 with *socket connected (non-blocking, TCP_NODELAY), or -1 with
// *error holding the reason (empty for a stop request).
int ConnectTo(const std::string& address, uint16_t port, int timeoutMs, SocketFd* socket,
              std::string* error);

}  // namespace sim

#endif  // ZUBRINOX_SIM_NET_H_
