/*
 * Plays a queued script of receive events and records every send, standing in for a network
 * terminal. Connect records what was asked, then either returns the first preset failure or opens
 * a connection. Each connection forwards Send and Receive to the terminal and ignores deadlines.
 * The terminal's open_ flag is the state they share: a connection sets it when made and clears it
 * when destroyed, and a scripted failure clears it early, after which every call fails with
 * kInvalid.
 */
#include "link/testing/scripted_terminal.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace termlink {

// A connection of the scripted terminal: it plays the terminal's script and
// closes the terminal's side when it goes.
class ScriptedTerminal::ScriptedConnection : public Connection {
 public:
  // The connection holds a reference, so the terminal must outlive every connection it opens.
  explicit ScriptedConnection(ScriptedTerminal& terminal) : terminal_(terminal) {
    terminal_.open_ = true;
  }
  ~ScriptedConnection() override { terminal_.open_ = false; }
  ScriptedConnection(const ScriptedConnection&) = delete;
  ScriptedConnection& operator=(const ScriptedConnection&) = delete;

  IoResult Send(std::string_view bytes, Deadline) override { return terminal_.Send(bytes); }
  IoResult Receive(char* buffer, size_t size, size_t wanted, Deadline) override {
    return terminal_.Receive(buffer, size, wanted);
  }

 private:
  ScriptedTerminal& terminal_;
};

void ScriptedTerminal::AddReceive(std::string_view bytes) {
  script_.push_back({EventKind::kBytes, std::string(bytes), 0});
}

void ScriptedTerminal::AddSilence() { script_.push_back({EventKind::kSilence, {}, 0}); }

void ScriptedTerminal::AddReceiveError(int error) {
  script_.push_back({EventKind::kError, {}, error});
}

void ScriptedTerminal::FailSend(int index, int error) { sendFailures_.push_back({index, error}); }

std::string ScriptedTerminal::SentBytes() const {
  std::string all;
  for (const std::string& s : sends_) all += s;
  return all;
}

ConnectResult ScriptedTerminal::Connect(std::string_view terminal, uint16_t port,
                                        Deadline deadline) {
  ++connectCalls_;
  terminal_ = terminal;
  port_ = port;
  // Rounding absorbs the time spent before this call: a deadline 29.998 s away reads as 30.
  connectSeconds_ = std::chrono::round<std::chrono::seconds>(deadline - Clock::now()).count();
  ConnectResult result;
  // Create wins over resolve and resolve over open, so when several errors are set only the
  // earliest stage is reported.
  if (createError_ != 0 || resolveError_ != 0 || connectError_ != 0) {
    result.stage = createError_ != 0    ? ConnectStage::kCreate
                   : resolveError_ != 0 ? ConnectStage::kResolve
                                        : ConnectStage::kOpen;
    int error = createError_ != 0    ? createError_
                : resolveError_ != 0 ? resolveError_
                                     : connectError_;
    result.error = static_cast<NetError>(error);
    return result;
  }
  result.connection = Open();
  return result;
}

std::unique_ptr<Connection> ScriptedTerminal::Open() {
  return std::make_unique<ScriptedConnection>(*this);
}

NetError ScriptedTerminal::Shortfall() const {
  return asyncConnect_ ? NetError::kWouldBlock : NetError::kTimedOut;
}

IoResult ScriptedTerminal::Fail(int error) {
  // Clearing open_ makes later calls on the still-living connection fail as closed.
  open_ = false;
  return IoResult{0, true, static_cast<NetError>(error)};
}

IoResult ScriptedTerminal::Send(std::string_view bytes) {
  // The index counts every call, including failed ones and calls on a closed connection, so
  // FailSend indices number attempts, not successes.
  int index = sendCalls_++;
  if (!open_) return IoResult{0, true, NetError::kInvalid};
  for (const SendFailure& failure : sendFailures_) {
    if (failure.index == index) return Fail(failure.error);
  }
  sends_.emplace_back(bytes);
  return IoResult{bytes.size(), false, NetError::kNone};
}

IoResult ScriptedTerminal::Receive(char* buffer, size_t size, size_t wanted) {
  ++receiveCalls_;
  if (!open_) return IoResult{0, true, NetError::kInvalid};
  if (script_.empty()) return IoResult{0, false, Shortfall()};
  Event& event = script_.front();
  switch (event.kind) {
    case EventKind::kSilence:
      script_.pop_front();
      return IoResult{0, false, Shortfall()};
    case EventKind::kError: {
      int error = event.error;
      script_.pop_front();
      return Fail(error);
    }
    case EventKind::kBytes:
      break;
  }
  // Bytes beyond the buffer stay queued: a 10-byte event read with size 4 hands out 4 and keeps 6.
  size_t count = std::min(event.bytes.size(), size);
  std::memcpy(buffer, event.bytes.data(), count);
  if (count == event.bytes.size()) {
    script_.pop_front();
  } else {
    event.bytes.erase(0, count);
  }
  // With size 16, wanted 8 and a 5-byte event, the 5 bytes come with Shortfall; with size 4, 4
  // bytes count as complete.
  return IoResult{count, false, count >= std::min(size, wanted) ? NetError::kNone : Shortfall()};
}

}  // namespace termlink
