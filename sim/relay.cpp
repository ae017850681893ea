/*
 * Carries out RunRelay. For each accepted tool connection it connects to the terminal, then moves
 * bytes both ways with poll and non-blocking send and recv, writing every piece, end and reset
 * into the trace. Recording wraps the shared TraceFile for one connection: it times lines from its
 * own construction, passes pieces through a DialogueFollower built from the trace policy, and logs
 * only the first failed write. Relay polls only the sides still reading. It returns once both have
 * ended, either side resets, a forward fails, nothing moves for kIdleLimitMs, or a stop is
 * requested.
 */
#include "sim/relay.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/dialogue_follower.h"

namespace sim {
namespace {

// How long the terminal may take to accept the relay's connection.
constexpr int kConnectLimitMs = 10000;
// The most bytes one read takes: one piece.
constexpr size_t kPieceBytes = 64 * 1024;

const char* SideName(TraceSide side) { return side == TraceSide::kTerm ? "term" : "tool"; }

// Sends all bytes. Returns 0; -1 when the socket failed (errno says why);
// -2 when no room came for kIdleLimitMs or a stop was requested.
int SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A partial send
    // trims the view and loops, and a full buffer waits for POLLOUT.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd entry{fd, POLLOUT, 0};
    // A wait that times out or is interrupted by a stop gives -2.
    if (WaitForAny(&entry, 1, kIdleLimitMs) <= 0) return -2;
  }
  return 0;
}

// One connection's trace: its lines and the time since it was accepted.
class Recording {
 public:
  Recording(TraceFile& trace, Log& log, const TracePolicy& policy)
      : trace_(trace), log_(log), follower_(policy), start_(std::chrono::steady_clock::now()) {}

  int64_t Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }

  // The caller supplies ms, taken right after recv, so the time marks when the bytes arrived
  // rather than when a slow forward finished.
  void Piece(int64_t ms, TraceSide side, std::string_view bytes) {
    Line(TracePieceLine(ms, side, follower_.Take(side, bytes)));
  }
  void End(TraceSide side, TraceEnd end) { Line(TraceEndLine(Ms(), side, end)); }
  void Comment(const std::string& text) { Line("# " + text + "\n"); }

  void Line(const std::string& text) {
    std::string why;
    // Only the first failed append is logged; relaying continues without the trace lines after it.
    if (trace_.Append(text, &why) != 0 && !failed_) {
      log_.Line("trace: cannot write: " + why);
      failed_ = true;
    }
  }

 private:
  TraceFile& trace_;
  Log& log_;
  DialogueFollower follower_;
  std::chrono::steady_clock::time_point start_;
  bool failed_ = false;
};

struct Side {
  SocketFd socket;
  TraceSide name;
  // Still read from: it has not ended its sending direction.
  bool reading = true;
};

// Relays between the two sides until the connection is over (see RunRelay).
void Relay(Side* sides, Recording* recording, Log& log) {
  std::vector<char> buffer(kPieceBytes);
  for (;;) {
    pollfd entries[2];
    int which[2];
    size_t count = 0;
    // which maps each poll entry back to its side index, because a side that has ended is left out
    // of the poll set.
    for (int i = 0; i < 2; ++i) {
      if (!sides[i].reading) continue;
      entries[count] = {sides[i].socket.get(), POLLIN, 0};
      which[count++] = i;
    }
    // Both sides have ended their sending direction, so the connection is over.
    if (count == 0) return;
    int ready = WaitForAny(entries, count, kIdleLimitMs);
    if (ready < 0) {
      recording->Comment(StopRequested() ? "relay stopped" : "relay cannot wait");
      return;
    }
    if (ready == 0) {
      recording->Comment("nothing moved for " + std::to_string(kIdleLimitMs / 1000) +
                         " s: connection closed");
      return;
    }
    for (size_t k = 0; k < count; ++k) {
      if (entries[k].revents == 0) continue;
      Side& from = sides[which[k]];
      Side& to = sides[1 - which[k]];
      ssize_t got = ::recv(from.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      int64_t ms = recording->Ms();
      if (got > 0) {
        std::string_view piece(buffer.data(), static_cast<size_t>(got));
        int sent = SendAll(to.socket.get(), piece);
        // Saved before recording, which could overwrite errno ahead of the strerror below.
        int reason = errno;
        // The piece is recorded even when forwarding it failed.
        recording->Piece(ms, from.name, piece);
        if (sent == 0) continue;
        if (sent == -2) {
          recording->Comment(StopRequested()
                                 ? "relay stopped"
                                 : std::string(SideName(to.name)) + " took nothing for " +
                                       std::to_string(kIdleLimitMs / 1000) + " s");
          return;
        }
        // The other side is gone: it reset the connection (or had already
        // ended, and then refused more). The reset is passed on.
        log.Line(std::string("relay: sending to ") + SideName(to.name) +
                 " failed: " + std::strerror(reason));
        // A reset is recorded for the receiving side only while it was still reading. The sending
        // side is then reset through its socket, passing the failure on.
        if (to.reading) recording->End(to.name, TraceEnd::kReset);
        from.socket.Reset();
        return;
      }
      // An orderly end: stop polling this side and shut the other side's write direction so it
      // sees end of stream. The other direction keeps flowing until it ends too.
      if (got == 0) {
        recording->Line(TraceEndLine(ms, from.name, TraceEnd::kEnd));
        from.reading = false;
        ::shutdown(to.socket.get(), SHUT_WR);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      // A reset is expected and gets no comment line. Any other read failure is noted, but both
      // are recorded as a reset, and the reset is passed on to the other side.
      if (errno != ECONNRESET) {
        recording->Comment(std::string("reading from ") + SideName(from.name) +
                           " failed: " + std::strerror(errno));
      }
      recording->Line(TraceEndLine(ms, from.name, TraceEnd::kReset));
      to.socket.Reset();
      return;
    }
  }
}

}  // namespace

int RunRelay(Listener& listener, const SimOptions& options, Log& log, TraceFile& trace,
             std::string* error) {
  const std::string relayed = options.relayAddress + ":" + std::to_string(options.relayPort);
  std::string why;
  // A header that cannot be written is only logged; relaying still goes ahead.
  if (trace.Append(TraceHeader(std::time(nullptr), relayed, options.tracePolicy), &why) != 0) {
    log.Line("trace: cannot write: " + why);
  }
  for (int number = 1;; ++number) {
    SocketFd tool;
    std::string peer;
    // Accepting fails when a stop interrupts it, which counts as success; any other failure
    // returns 1 with *error set.
    if (listener.AcceptSocket(&tool, &peer, error) != 0) return StopRequested() ? 0 : 1;
    // A new Recording for each connection restarts its clock, so piece times count from this
    // accept.
    Recording recording(trace, log, options.tracePolicy);
    log.Line("connect " + peer);
    recording.Line(TraceConnectionLine(number, peer));
    SocketFd term;
    if (ConnectTo(options.relayAddress, options.relayPort, kConnectLimitMs, &term, &why) != 0) {
      if (StopRequested()) return 0;
      log.Line("relay to " + relayed + " failed: " + why);
      // The tool learns of it as of a terminal that reset at once.
      recording.Comment("cannot connect to " + relayed + ": " + why);
      // The unreachable terminal is recorded as a reset of the terminal side.
      recording.End(TraceSide::kTerm, TraceEnd::kReset);
      tool.Reset();
    } else {
      log.Line("relay to " + relayed);
      Side sides[2] = {{std::move(tool), TraceSide::kTool, true},
                       {std::move(term), TraceSide::kTerm, true}};
      Relay(sides, &recording, log);
    }
    log.Line("disconnect " + peer);
    if (options.once || StopRequested()) return 0;
  }
}

}  // namespace sim
