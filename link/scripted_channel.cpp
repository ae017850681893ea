/*
 * Stands in for a terminal connection by playing a queued script and recording what is sent. The
 * Add methods append events to a deque that Receive consumes from the front, and FailSend
 * registers call indexes that are matched against a running send counter. Send and Receive fail
 * with kInvalid until Connect opens the channel, and a scripted receive error or send failure
 * closes it again. The other setters only store their arguments for tests to read back.
 */
#include "link/scripted_channel.h"

#include <algorithm>
#include <cstring>

namespace termlink {

void ScriptedChannel::AddReceive(std::string_view bytes) {
  script_.push_back({EventKind::kBytes, std::string(bytes), 0});
}

void ScriptedChannel::AddSilence() { script_.push_back({EventKind::kSilence, {}, 0}); }

void ScriptedChannel::AddReceiveError(int error) {
  script_.push_back({EventKind::kError, {}, error});
}

void ScriptedChannel::FailSend(int index, int error) { sendFailures_.push_back({index, error}); }

std::string ScriptedChannel::SentBytes() const {
  std::string all;
  for (const std::string& s : sends_) all += s;
  return all;
}

int ScriptedChannel::SetAddress(const std::string& dotted) {
  address_ = dotted;
  return 0;
}

int ScriptedChannel::ResolveHost(const std::string& name) {
  if (resolveError_ != 0) {
    lastError_ = resolveError_;
    return resolveError_;
  }
  resolvedName_ = name;
  return 0;
}

int ScriptedChannel::SetPort(uint16_t port) {
  port_ = port;
  return 0;
}

int ScriptedChannel::SetTimeout(int seconds) {
  timeoutSeconds_ = seconds;
  return 0;
}

int ScriptedChannel::Connect() {
  ++connectCalls_;
  if (connectError_ != 0) {
    lastError_ = connectError_;
    return connectError_;
  }
  // The connect still succeeds; only LastError shows the would-block code that a non-blocking
  // connect leaves.
  if (asyncConnect_) lastError_ = kWouldBlock;
  open_ = true;
  return 0;
}

int ScriptedChannel::Send(const void* bytes, int length, int /*wait*/) {
  // The index is taken before the open check, so a send on a closed channel still uses one up.
  int index = sendCalls_++;
  if (!open_) {
    lastError_ = kInvalid;
    return -1;
  }
  for (const SendFailure& failure : sendFailures_) {
    if (failure.index != index) continue;
    open_ = false;
    lastError_ = failure.error;
    // kAborted stands for a drain that timed out, so this returns 0 bytes rather than -1.
    return failure.error == kAborted ? 0 : -1;
  }
  sends_.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(length));
  return length;
}

int ScriptedChannel::Receive(void* buffer, int size, int /*wanted*/) {
  ++receiveCalls_;
  if (!open_) {
    lastError_ = kInvalid;
    return -1;
  }
  if (script_.empty()) return 0;
  Event& event = script_.front();
  switch (event.kind) {
    case EventKind::kSilence:
      script_.pop_front();
      return 0;
    case EventKind::kError:
      lastError_ = event.error;
      open_ = false;
      script_.pop_front();
      return -1;
    case EventKind::kBytes:
      break;
  }
  // A negative size counts as 0. With 10 bytes queued and size 4, 4 bytes are copied and the other
  // 6 stay at the front for the next call.
  size_t count = std::min(event.bytes.size(), static_cast<size_t>(std::max(size, 0)));
  std::memcpy(buffer, event.bytes.data(), count);
  if (count == event.bytes.size()) {
    script_.pop_front();
  } else {
    event.bytes.erase(0, count);
  }
  return static_cast<int>(count);
}

int ScriptedChannel::ReceiveWithin(void* buffer, int size, int wanted, int /*milliseconds*/) {
  return Receive(buffer, size, wanted);
}

int ScriptedChannel::Close() {
  ++closeCalls_;
  open_ = false;
  return 0;
}

}  // namespace termlink
