// The real connection to a terminal: one TCP connection over IPv4, owned by
// a move-only SocketConnection that closes it when it goes, and the
// SocketConnector that opens it. The logic is shared (socket_connection.cpp);
// one source per platform makes the system calls and turns the system's
// errors into NetError values (socket_connection_posix.cpp,
// socket_connection_win32.cpp).
//
// The codes are connection.h's NetError values. Every operation that moves
// bytes or waits refuses once the run has been asked to stop, and a wait
// under way wakes (util/termination.h): kStopped.
//
// Every wait of the tool has a bound, counted from the start of the wait
// however the bytes trickle in (T is the time-out, 30 s in the tool; the
// callers turn it into the deadline they pass):
//   connect            T
//   send               T for all of one Send (a command goes out in one; a
//                      download hands over its data in pieces of
//                      kSendPieceBytes, payload.h)
//   receive            T; a receive for the rest of a reply or for more of
//                      an upload: the shorter bound its caller gives
//   a reply            T from the start of its receive; once its code is in,
//                      gathering its line ends after kReplyQuietGapMs without
//                      a byte (dialogue.h)
//   an upload stream   each wait for data at most T; its header within T of
//                      the stream's start; once the stream is
//                      kProgressWindowSeconds (60 s) old, it fails as soon as
//                      fewer than kProgressMinimumBytes (100) arrived in the
//                      last 60 s (stream_clock.h): a slow link that keeps
//                      moving is never cut off, a trickle is within about a
//                      minute
//   a stop request     every wait wakes within kStopCheckMs (at once where
//                      the platform has a wake descriptor) and fails with
//                      kStopped (util/termination.h)
//   name look-up       the system resolver's own bound (its time-out and
//                      attempts), which the connection cannot shorten
#ifndef ZUBRINOX_LINK_SOCKET_CONNECTION_H_
#define ZUBRINOX_LINK_SOCKET_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/connection.h"

namespace termlink {

// An open TCP connection to a terminal (TCP_NODELAY set: commands go out at
// once), or a closed one after a failure or a move. Made by SocketConnector.
class SocketConnection final : public Connection {
 public:
  ~SocketConnection() override;
  SocketConnection(SocketConnection&& other) noexcept;
  SocketConnection& operator=(SocketConnection&& other) noexcept;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // As Connection::Send. Failures: kInvalid (closed), kStopped, kAborted
  // (the deadline passed first), or the system's error (kReset for a
  // terminal that has gone). `count` holds the bytes handed over, also
  // after a failure.
  IoResult Send(std::string_view bytes, Deadline deadline) override;

  // As Connection::Receive. Takes what the socket already holds before it
  // waits, so bytes that are in come back even after the deadline. Fewer
  // bytes than wanted (the deadline passed, or the terminal closed its
  // side) come back with the code the connection recorded last: kWouldBlock
  // after a connect that went on in the background (the usual case), else
  // kTimedOut. Failures: kInvalid (closed, no buffer, `size` 0), kStopped,
  // or the system's error.
  IoResult Receive(char* buffer, size_t size, size_t wanted, Deadline deadline) override;

  // The system's descriptor of the socket (-1 when closed), for tests that
  // look at its options.
  int NativeHandleForTesting() const { return socket_; }

 private:
  friend class SocketConnector;
  SocketConnection() = default;

  // The connect after the look-up: to `address` (IPv4, network byte order)
  // and `port` by `deadline`; returns kNone or the failure.
  NetError Open(uint32_t address, uint16_t port, Deadline deadline);
  // Waits for the `wanted` conditions (socket_connection_native.h); a
  // deadline that passes first is the terminal not taking what it was
  // offered: kAborted.
  NetError AwaitOrAbort(int wanted, Deadline deadline, int* ready);
  // Records `error`, closes the connection and returns the failure.
  IoResult Fail(NetError error, size_t count);
  // What a receive that got `count` bytes of `target` returns.
  IoResult Shortfall(size_t count, size_t target) const;
  void Close();

  int socket_ = -1;
  uint32_t address_ = 0;  // the terminal's IPv4 address, network byte order
  uint16_t port_ = 0;
  // The code recorded last: the set-up's (kInvalid when the terminal was
  // named by a host name, kWouldBlock after a connect that went on in the
  // background), then the failure's.
  NetError recorded_ = NetError::kNone;
};

// Opens SocketConnections. Connect takes the steps in this order, each
// failure ending it:
//   kCreate   the platform's socket library cannot be started, or no memory
//             (the system's code)
//   kResolve  a name of 256 characters or more, or with a NUL (kInvalid, no
//             look-up made); the look-up's failure (kHostNotFound,
//             kTryAgain, kNoRecovery, kNoData). A dotted address is taken
//             without a look-up.
//   kOpen     kStopped; kNoAddress (the name stands for 0.0.0.0); no socket
//             (the system's code); kAborted when the terminal did not answer
//             by the deadline; the refusal's own code (kRefused,
//             kUnreachable, ...) as soon as it is known.
class SocketConnector final : public Connector {
 public:
  ConnectResult Connect(std::string_view terminal, uint16_t port, Deadline deadline) override;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_SOCKET_CONNECTION_H_
