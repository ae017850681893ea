// The socket connection's logic that is the same on every platform: the
// connect's steps, the send and receive loops and their deadlines. The system
// calls are behind socket_connection_native.h.
#include "link/socket_connection.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "link/socket_connection_native.h"
#include "util/termination.h"

namespace termlink {
namespace {

// The longest name a look-up is asked for, and the longest dotted address.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxDottedLength = 15;
constexpr uint32_t kNotAnAddress = 0xFFFFFFFFu;

// The text of `view` when it holds no NUL (a NUL would have a shorter text
// used); false otherwise.
bool WithoutNul(std::string_view view, std::string* text) {
  *text = std::string(view);
  return text->find('\0') == std::string::npos;
}

// Whether `terminal` is a usable dotted address (not 0.0.0.0, not
// 255.255.255.255).
bool IsDottedAddress(std::string_view terminal) {
  std::string text;
  if (terminal.size() > kMaxDottedLength || !WithoutNul(terminal, &text)) return false;
  uint32_t parsed = native::ParseDotted(text.c_str());
  return parsed != 0 && parsed != kNotAnAddress;
}

// Looks up `name`; returns kNone with *address set, or the failure.
NetError Resolve(std::string_view name, uint32_t* address) {
  std::string text;
  if (name.size() > kMaxNameLength || !WithoutNul(name, &text)) return NetError::kInvalid;
  return native::Lookup(text.c_str(), address);
}

// A piece of at most INT_MAX bytes, what one system call moves.
int Piece(size_t left) { return static_cast<int>(std::min<size_t>(left, INT_MAX)); }

ConnectResult Refused(ConnectStage stage, NetError error) { return {nullptr, stage, error}; }

}  // namespace

SocketConnection::~SocketConnection() { Close(); }

SocketConnection::SocketConnection(SocketConnection&& other) noexcept
    : Connection(),
      socket_(std::exchange(other.socket_, -1)),
      address_(other.address_),
      port_(other.port_),
      recorded_(other.recorded_) {}

SocketConnection& SocketConnection::operator=(SocketConnection&& other) noexcept {
  if (this != &other) {
    Close();
    socket_ = std::exchange(other.socket_, -1);
    address_ = other.address_;
    port_ = other.port_;
    recorded_ = other.recorded_;
  }
  return *this;
}

void SocketConnection::Close() {
  if (socket_ != -1) native::Close(socket_);
  socket_ = -1;
}

IoResult SocketConnection::Fail(NetError error, size_t count) {
  recorded_ = error;
  Close();
  return {count, true, error};
}

IoResult SocketConnection::Shortfall(size_t count, size_t target) const {
  NetError error = NetError::kNone;
  if (count < target) error = recorded_ != NetError::kNone ? recorded_ : NetError::kTimedOut;
  return {count, false, error};
}

NetError SocketConnection::AwaitOrAbort(int wanted, Deadline deadline, int* ready) {
  NetError error = native::Wait(socket_, wanted, deadline, ready);
  return error == NetError::kTimedOut ? NetError::kAborted : error;
}

NetError SocketConnection::Open(uint32_t address, uint16_t port, Deadline deadline) {
  if (util::StopRequested()) return NetError::kStopped;
  if (address == 0) return NetError::kNoAddress;
  if (NetError error = native::Open(&socket_); error != NetError::kNone) return error;
  address_ = address;
  port_ = port;

  bool inProgress = false;
  NetError error = native::StartConnect(socket_, {address_, port_}, &inProgress);
  if (error != NetError::kNone || !inProgress) return error;
  recorded_ = NetError::kWouldBlock;
  // Writable or woken by an error: a refusal or an unreachable terminal shows
  // at once.
  int ready = 0;
  error = AwaitOrAbort(native::kWritable | native::kException, deadline, &ready);
  if (error != NetError::kNone) return error;
  return native::ConnectOutcome(socket_, ready);
}

IoResult SocketConnection::Send(std::string_view bytes, Deadline deadline) {
  if (socket_ == -1) return Fail(NetError::kInvalid, 0);
  // A stopping run sends nothing more: a download ends between its pieces.
  if (util::StopRequested()) return Fail(NetError::kStopped, 0);
  size_t sent = 0;
  int ready = 0;
  while (sent < bytes.size()) {
    int count = 0;
    NetError error = NetError::kNone;
    switch (native::Send(socket_, {address_, port_}, bytes.data() + sent,
                         Piece(bytes.size() - sent), &count, &error)) {
      case native::Io::kDone:
        sent += static_cast<size_t>(count);
        continue;
      case native::Io::kRetry:
        continue;
      case native::Io::kFailed:
        return Fail(error, sent);
      case native::Io::kWaitFirst:
        break;
    }
    // No room: wait for the terminal to take some of what is queued; an
    // error shows in the next send.
    error = AwaitOrAbort(native::kWritable, deadline, &ready);
    if (error != NetError::kNone) return Fail(error, sent);
  }
  NetError error = AwaitOrAbort(native::kWritable, deadline, &ready);
  // Where the wait reports a broken connection, its error is reported here;
  // otherwise by the next send or receive.
  if (error == NetError::kNone && (ready & native::kException) != 0) {
    error = native::PendingError(socket_);
  }
  if (error != NetError::kNone) return Fail(error, sent);
  return {sent, false, NetError::kNone};
}

IoResult SocketConnection::Receive(char* buffer, size_t size, size_t wanted, Deadline deadline) {
  if (socket_ == -1 || buffer == nullptr || size == 0) return Fail(NetError::kInvalid, 0);
  if (util::StopRequested()) return Fail(NetError::kStopped, 0);
  const size_t target = std::min(size, wanted);
  size_t received = 0;
  // Where the platform allows, data that are already there are taken at once;
  // the wait comes only when the socket has nothing to give.
  bool wait = !native::kReceiveTriesFirst;
  for (;;) {
    NetError error = NetError::kNone;
    if (wait) {
      int ready = 0;
      error = native::Wait(socket_, native::kReadable, deadline, &ready);
      if (error == NetError::kTimedOut) return Shortfall(received, target);
      if (error != NetError::kNone) return Fail(error, received);
    }
    int count = 0;
    switch (native::Receive(socket_, buffer + received, Piece(size - received), &count, &error)) {
      case native::Io::kRetry:
        continue;
      case native::Io::kWaitFirst:
        if (Clock::now() >= deadline) return Shortfall(received, target);
        wait = true;
        continue;
      case native::Io::kFailed:
        return Fail(error, received);
      case native::Io::kDone:
        break;
    }
    wait = true;
    if (count == 0) return Shortfall(received, target);  // the terminal closed its side
    received += static_cast<size_t>(count);
    if (received >= target || Clock::now() >= deadline) return Shortfall(received, target);
  }
}

ConnectResult SocketConnector::Connect(std::string_view terminal, uint16_t port,
                                       Deadline deadline) {
  std::unique_ptr<SocketConnection> connection(new (std::nothrow) SocketConnection());
  if (connection == nullptr) return Refused(ConnectStage::kCreate, native::OutOfMemory());
  if (NetError error = native::Start(); error != NetError::kNone) {
    return Refused(ConnectStage::kCreate, error);
  }
  // A terminal named by a host name leaves kInvalid recorded, as the refused
  // dotted address it is not.
  if (!IsDottedAddress(terminal)) connection->recorded_ = NetError::kInvalid;
  uint32_t address = 0;
  if (NetError error = Resolve(terminal, &address); error != NetError::kNone) {
    return Refused(ConnectStage::kResolve, error);
  }
  if (NetError error = connection->Open(address, port, deadline); error != NetError::kNone) {
    return Refused(ConnectStage::kOpen, error);
  }
  return {std::move(connection), ConnectStage::kOpen, NetError::kNone};
}

}  // namespace termlink
