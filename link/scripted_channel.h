// A channel that plays a script instead of talking to a terminal, for tests
// and fuzzers of the dialogue and the payload handlers. Every Receive hands
// out the next scripted event; every Send is recorded.
#ifndef ZUBRINOX_LINK_SCRIPTED_CHANNEL_H_
#define ZUBRINOX_LINK_SCRIPTED_CHANNEL_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "link/channel.h"

namespace termlink {

class ScriptedChannel : public Channel {
 public:
  // Error codes the channel uses of its own accord.
  static constexpr int kInvalid = 10022;
  static constexpr int kWouldBlock = 10035;
  static constexpr int kAborted = 10053;

  // --- Script ---

  // Queues bytes that one Receive hands out whole, whatever it wanted (the
  // rest stays queued when they do not fit the caller's buffer).
  void AddReceive(std::string_view bytes);
  // Queues a Receive that finds nothing in time: it returns 0, last error
  // unchanged. An exhausted script behaves the same. ReceiveWithin takes
  // events like Receive, so a silence there is a quiet gap.
  void AddSilence();
  // Queues a Receive that fails: -1, the channel closed, `error` recorded.
  void AddReceiveError(int error);

  // Makes ResolveHost return `error` (0: the name resolves).
  void SetResolveError(int error) { resolveError_ = error; }
  // Makes Connect fail with `error` recorded and returned (0: it succeeds).
  void SetConnectError(int error) { connectError_ = error; }
  // Makes a successful Connect record 10035, as a non-blocking connect does.
  void SetAsyncConnect(bool async) { asyncConnect_ = async; }
  // Makes the Send with the given 0-based index fail: -1 with `error`
  // recorded, or 0 with 10053 when `error` is kAborted (the wait for the
  // socket to drain timed out). Either way the channel closes.
  void FailSend(int index, int error);

  // --- What happened ---

  // The bytes of every successful Send, one entry per call.
  const std::vector<std::string>& sends() const { return sends_; }
  // All bytes sent, in order.
  std::string SentBytes() const;
  // The arguments the channel was configured with.
  const std::string& address() const { return address_; }
  const std::string& resolvedName() const { return resolvedName_; }
  uint16_t port() const { return port_; }
  int timeoutSeconds() const { return timeoutSeconds_; }
  int connectCalls() const { return connectCalls_; }
  int receiveCalls() const { return receiveCalls_; }
  int closeCalls() const { return closeCalls_; }
  bool IsOpen() const { return open_; }
  // Scripted events not yet handed out.
  size_t PendingEvents() const { return script_.size(); }

  // --- Channel ---
  int SetAddress(const std::string& dotted) override;
  int ResolveHost(const std::string& name) override;
  int SetPort(uint16_t port) override;
  int SetTimeout(int seconds) override;
  int Connect() override;
  int Send(const void* bytes, int length, int wait) override;
  int Receive(void* buffer, int size, int wanted) override;
  int ReceiveWithin(void* buffer, int size, int wanted, int milliseconds) override;
  int Close() override;
  int LastError() override { return lastError_; }

 private:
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

  std::deque<Event> script_;
  std::vector<SendFailure> sendFailures_;
  int resolveError_ = 0;
  int connectError_ = 0;
  bool asyncConnect_ = false;

  std::vector<std::string> sends_;
  std::string address_;
  std::string resolvedName_;
  uint16_t port_ = 0;
  int timeoutSeconds_ = 0;
  int connectCalls_ = 0;
  int receiveCalls_ = 0;
  int closeCalls_ = 0;
  int sendCalls_ = 0;
  bool open_ = false;
  int lastError_ = 0;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_SCRIPTED_CHANNEL_H_
