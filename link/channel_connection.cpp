/*
 * Adapts the socket channel to the Connection interface. ChannelConnector::Connect creates a
 * channel, resolves the terminal, sets the port and a whole-second time-out taken from the
 * deadline, connects, and wraps the open channel in a ChannelConnection. A failure returns the
 * stage reached with the channel's error. Sends and receives turn the channel's int counts and
 * last error into an IoResult.
 */
#include "link/channel_connection.h"

#include <algorithm>
#include <string>

#include "link/socket_channel.h"

namespace termlink {
namespace {

// Milliseconds left, rounded up and clamped to 0 through 2^30: 1.2 ms left gives 2, and a passed
// deadline gives 0.
int MillisecondsUntil(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

class ChannelConnection : public Connection {
 public:
  explicit ChannelConnection(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ChannelConnection() override { channel_->Close(); }

  IoResult Send(std::string_view bytes, Deadline) override {
    // The deadline is not used; the send is bounded by the time-out set at connect. Both 0 (bound
    // passed) and -1 count as failed, with the channel's last error.
    int sent = channel_->Send(bytes.data(), static_cast<int>(bytes.size()), 1);
    if (sent <= 0) return IoResult{0, true, static_cast<NetError>(channel_->LastError())};
    return IoResult{static_cast<size_t>(sent), false, NetError::kNone};
  }
  IoResult Receive(char* buffer, size_t size, size_t wanted, Deadline deadline) override {
    int got = channel_->ReceiveWithin(buffer, static_cast<int>(size), static_cast<int>(wanted),
                                      MillisecondsUntil(deadline));
    if (got < 0) return IoResult{0, true, static_cast<NetError>(channel_->LastError())};
    size_t count = static_cast<size_t>(got);
    // A short read is no failure; its code comes from ReceiveFailureCode, so it is 10060 when the
    // channel recorded no error.
    NetError why = count >= std::min(size, wanted) ? NetError::kNone
                                                    : static_cast<NetError>(ReceiveFailureCode(*channel_));
    return IoResult{count, false, why};
  }

 private:
  std::unique_ptr<Channel> channel_;
};

}  // namespace

ConnectResult ChannelConnector::Connect(std::string_view terminal, uint16_t port,
                                        Deadline deadline) {
  ConnectResult result;
  std::unique_ptr<Channel> channel;
  if (int e = CreateSocketChannel(&channel); e != 0 || channel == nullptr) {
    result.stage = ConnectStage::kCreate;
    result.error = static_cast<NetError>(e);
    return result;
  }
  std::string name(terminal);
  channel->SetAddress(name);
  if (int e = channel->ResolveHost(name); e != 0) {
    result.stage = ConnectStage::kResolve;
    result.error = static_cast<NetError>(e);
    return result;
  }
  channel->SetPort(port);
  // Rounds up to whole seconds: 1500 ms left gives 2 s.
  channel->SetTimeout((MillisecondsUntil(deadline) + 999) / 1000);
  if (channel->Connect() != 0) {
    result.stage = ConnectStage::kOpen;
    result.error = static_cast<NetError>(channel->LastError());
    return result;
  }
  result.connection = std::make_unique<ChannelConnection>(std::move(channel));
  return result;
}

}  // namespace termlink
