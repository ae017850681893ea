// What the dialogue and the payload handlers need of a connection to a
// terminal: bytes out, bytes in, each bounded by an absolute deadline of one
// clock. The socket connection (socket_connection.h) is the real one; tests
// and fuzzers play a scripted terminal through the same interface.
#ifndef ZUBRINOX_LINK_CONNECTION_H_
#define ZUBRINOX_LINK_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace termlink {

// The one clock of every network wait.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineAfter(std::chrono::milliseconds wait) { return Clock::now() + wait; }

// The errors of a connection. They are numbered as Windows Sockets numbers
// them, on every platform: the number is the run's status and appears in its
// result line. Each platform translates its own errors in one place; a
// system error without a name here keeps the platform's number.
enum class NetError : int {
  kNone = 0,
  kStopped = 10004,       // the run was asked to stop (util/termination.h)
  kInvalid = 10022,       // a bad argument, or the connection is closed
  kWouldBlock = 10035,    // the connect went on in the background
  kNoAddress = 10049,     // no address to connect to
  kAborted = 10053,       // the terminal did not take the bytes in time
  kReset = 10054,         // the terminal reset the connection
  kTimedOut = 10060,      // nothing came in time
  kRefused = 10061,       // nobody listens on the port
  kUnreachable = 10065,   // no route to the terminal
  kHostNotFound = 11001,  // name look-up: unknown host
  kTryAgain = 11002,      // name look-up: try again
  kNoRecovery = 11003,    // name look-up: failure
  kNoData = 11004,        // name look-up: no IPv4 address
};

constexpr int Code(NetError error) { return static_cast<int>(error); }

// What one Send or Receive did.
struct IoResult {
  // Bytes moved.
  size_t count = 0;
  // Set when the connection failed: it is closed, and `error` says why
  // (kStopped for a stop request).
  bool failed = false;
  // kNone when every byte asked for moved. Otherwise why fewer did: the
  // failure, or, when not `failed`, the code a caller reports if it takes
  // the shortfall (the deadline passed, or the terminal closed its side) as
  // a failure.
  NetError error = NetError::kNone;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Hands all of `bytes` to the terminal, then waits until the connection
  // can take more, all by `deadline`. A send that the deadline cuts short
  // fails with kAborted; any failure closes the connection.
  virtual IoResult Send(std::string_view bytes, Deadline deadline) = 0;

  // Reads into buffer (capacity `size`) until at least min(size, wanted)
  // bytes are in, the terminal closes its side, or `deadline` passes. Fewer
  // bytes than wanted are no failure (the connection stays open); a failure
  // closes it.
  virtual IoResult Receive(char* buffer, size_t size, size_t wanted, Deadline deadline) = 0;
};

// Why a wait that ended short of what it wanted ended so, when the caller
// has no result of its own to tell (its bound passed before it read again):
// takes, without waiting, whatever the connection holds (into buffer, then
// dropped) and returns the code a shortfall or failure gives.
inline NetError WhyNothingMore(Connection& connection, char* buffer, size_t size) {
  IoResult probe = connection.Receive(buffer, size, size + 1, Clock::now());
  return probe.error != NetError::kNone ? probe.error : NetError::kTimedOut;
}

// How far a connect got when it failed.
enum class ConnectStage {
  kCreate,   // no socket could be made
  kResolve,  // the terminal's name did not resolve
  kOpen,     // the terminal could not be reached
};

struct ConnectResult {
  // The open connection; null on failure.
  std::unique_ptr<Connection> connection;
  ConnectStage stage = ConnectStage::kOpen;
  NetError error = NetError::kNone;
};

// Opens connections to terminals: the socket connector in the tool, a
// scripted one in tests.
class Connector {
 public:
  virtual ~Connector() = default;
  // Resolves `terminal` (a host name or a dotted IPv4 address) and connects
  // to its `port`. The connect is bounded by `deadline`; the name look-up by
  // the system resolver's own bound.
  virtual ConnectResult Connect(std::string_view terminal, uint16_t port, Deadline deadline) = 0;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_CONNECTION_H_
