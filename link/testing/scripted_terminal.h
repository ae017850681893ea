// A terminal that plays a script instead of talking over a network, for
// tests and fuzzers of the dialogue and the payload handlers. It is the
// connector, and every connection it opens plays the same script: each
// Receive hands out the next scripted event, each Send is recorded. What
// happened stays readable after the connection is gone.
#ifndef ZUBRINOX_LINK_TESTING_SCRIPTED_TERMINAL_H_
#define ZUBRINOX_LINK_TESTING_SCRIPTED_TERMINAL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/connection.h"

namespace termlink {

class ScriptedTerminal : public Connector {
 public:
  // --- Script ---

  // Queues bytes that one Receive hands out whole, whatever it wanted (the
  // rest stays queued when they do not fit the caller's buffer).
  void AddReceive(std::string_view bytes);
  // Queues a Receive that finds nothing in time: no bytes, no failure. An
  // exhausted script behaves the same.
  void AddSilence();
  // Queues a Receive that fails with `error`, closing the connection.
  void AddReceiveError(int error);

  // Makes the connect fail at the given stage with `error` (0: it succeeds).
  void SetCreateError(int error) { createError_ = error; }
  void SetResolveError(int error) { resolveError_ = error; }
  void SetConnectError(int error) { connectError_ = error; }
  // Makes the connection report 10035 for a wait that falls short, as a
  // socket whose connect went on in the background does (otherwise 10060).
  void SetAsyncConnect(bool async) { asyncConnect_ = async; }
  // Makes the Send with the given 0-based index fail with `error`, closing
  // the connection (10053 is the failure of a send cut short by its bound).
  void FailSend(int index, int error);

  // --- What happened ---

  // The bytes of every successful Send, one entry per call.
  const std::vector<std::string>& sends() const { return sends_; }
  // All bytes sent, in order.
  std::string SentBytes() const;
  // The terminal and port the last connect asked for, and its bound in
  // whole seconds from the call.
  const std::string& terminal() const { return terminal_; }
  uint16_t port() const { return port_; }
  int64_t connectSeconds() const { return connectSeconds_; }
  int connectCalls() const { return connectCalls_; }
  int receiveCalls() const { return receiveCalls_; }
  // True while a connection is open.
  bool IsOpen() const { return open_; }
  // Scripted events not yet handed out.
  size_t PendingEvents() const { return script_.size(); }

  // --- Connector ---
  ConnectResult Connect(std::string_view terminal, uint16_t port, Deadline deadline) override;

  // A connection opened at once, for tests of the payload handlers.
  std::unique_ptr<Connection> Open();

 private:
  class ScriptedConnection;
  enum class EventKind { kBytes, kSilence, kError };
  struct Event {
    EventKind kind;
    std::string bytes;
    int error = 0;
  };
  struct SendFailure {
    int index;
    int error;
  };

  IoResult Send(std::string_view bytes);
  IoResult Receive(char* buffer, size_t size, size_t wanted);
  // The code of a wait that falls short.
  NetError Shortfall() const;
  IoResult Fail(int error);

  std::deque<Event> script_;
  std::vector<SendFailure> sendFailures_;
  int createError_ = 0;
  int resolveError_ = 0;
  int connectError_ = 0;
  bool asyncConnect_ = false;

  std::vector<std::string> sends_;
  std::string terminal_;
  uint16_t port_ = 0;
  int64_t connectSeconds_ = 0;
  int connectCalls_ = 0;
  int receiveCalls_ = 0;
  int sendCalls_ = 0;
  bool open_ = false;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_TESTING_SCRIPTED_TERMINAL_H_
