// The socket channel's logic that is the same on every platform: the record's
// bookkeeping, the send and receive loops and their deadlines. The system
// calls are behind qx_socket_platform.h.
#include "link/qx_socket.h"

#include <cstring>
#include <new>
#include <string>

#include "link/qx_socket_platform.h"
#include "util/termination.h"

namespace termlink {
namespace {

constexpr char kTag[] = "QXSocket";

bool HasTag(const QXSocket* handle) {
  return handle != nullptr && std::memcmp(handle->tag, kTag, sizeof kTag) == 0;
}

int Record(QXSocket* handle, int code) {
  handle->lastError = code;
  return code;
}

void CloseQuietly(QXSocket* handle) {
  if (handle->socket != -1) NativeClose(handle->socket);
  handle->socket = -1;
}

// Records `code` and closes the connection; returns the code.
int Fail(QXSocket* handle, int code) {
  Record(handle, code);
  CloseQuietly(handle);
  return code;
}

// The time-out in milliseconds.
int64_t TimeoutMs(const QXSocket* handle) {
  return handle->timeoutSeconds > 0 ? int64_t{handle->timeoutSeconds} * 1000 : 0;
}

Clock::time_point DeadlineAfter(int64_t milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// The text of `view` when it holds no NUL (a NUL would have a shorter text
// used); false otherwise.
bool WithoutNul(std::string_view view, std::string* text) {
  *text = std::string(view);
  return text->size() == std::strlen(text->c_str());
}

}  // namespace

void QXSocketDeleter::operator()(QXSocket* handle) const { SocketDestroy(handle); }

QXSocketPtr SocketCreate(int* error) {
  QXSocket* handle = new (std::nothrow) QXSocket{};
  if (handle == nullptr) {
    if (error != nullptr) *error = NativeOutOfMemory();
    return nullptr;
  }
  std::memcpy(handle->tag, kTag, sizeof kTag);
  handle->socket = -1;
  int result = NativeStart();
  if (result != 0) {
    delete handle;
    if (error != nullptr) *error = result;
    return nullptr;
  }
  return QXSocketPtr(handle);
}

int SocketDestroy(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  SocketClose(handle);
  std::memset(handle->tag, 0, sizeof handle->tag);
  delete handle;
  return 0;
}

int SocketSetAddress(QXSocket* handle, std::string_view dotted) {
  if (!HasTag(handle)) return kInvalid;
  std::string text;
  uint32_t parsed = 0;
  if (dotted.size() >= sizeof handle->addressText || !WithoutNul(dotted, &text) ||
      (parsed = NativeParseDotted(text.c_str())) == 0 || parsed == 0xFFFFFFFFu) {
    handle->address = 0;
    return Record(handle, kInvalid);
  }
  handle->address = parsed;
  std::memcpy(handle->addressText, text.c_str(), text.size() + 1);
  return 0;
}

int SocketResolveHost(QXSocket* handle, std::string_view name) {
  if (!HasTag(handle)) return kInvalid;
  std::string text;
  if (name.size() >= sizeof handle->hostName || !WithoutNul(name, &text)) {
    return Record(handle, kInvalid);
  }
  uint32_t address = 0;
  int result = NativeLookup(text.c_str(), &address);
  if (result != 0) return Record(handle, result);
  handle->address = address;
  std::memcpy(handle->hostName, text.c_str(), text.size() + 1);
  return 0;
}

int SocketSetPort(QXSocket* handle, uint16_t port) {
  if (!HasTag(handle)) return kInvalid;
  handle->port = port;
  return 0;
}

int SocketSetTimeout(QXSocket* handle, int seconds) {
  if (!HasTag(handle)) return kInvalid;
  handle->timeoutSeconds = seconds;
  return 0;
}

int SocketConnect(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  CloseQuietly(handle);
  if (util::StopRequested()) return Record(handle, kInterrupted);
  if (handle->address == 0) return Record(handle, kNoAddress);

  int socket = -1;
  int result = NativeOpen(&socket);
  if (result != 0) return Record(handle, result);
  handle->socket = socket;

  Clock::time_point deadline = DeadlineAfter(TimeoutMs(handle));
  bool inProgress = false;
  result = NativeStartConnect(socket, *handle, &inProgress);
  if (result != 0) return Fail(handle, result);
  if (!inProgress) return 0;
  Record(handle, kWouldBlock);

  int ready = 0;
  switch (NativeWait(socket, kWritable | kException, deadline, &ready, &result)) {
    case Wait::kTimedOut:
      return Fail(handle, kAborted);
    case Wait::kFailed:
      return Fail(handle, result);
    case Wait::kStopped:
      return Fail(handle, kInterrupted);
    case Wait::kReady:
      break;
  }
  // Writable or woken by an error: a refusal or an unreachable terminal shows
  // here at once.
  result = NativeConnectResult(socket, ready);
  if (result != 0) return Fail(handle, result);
  return 0;
}

// Waits until the deadline for the socket to take more data. Returns 1 when
// it can (*ready holds what the wait saw), 0 after a time-out (closed,
// 10053), or -1 after a failed or stopped wait (closed, its error recorded).
static int WaitWritable(QXSocket* handle, Clock::time_point deadline, int* ready) {
  int code = 0;
  switch (NativeWait(handle->socket, kWritable, deadline, ready, &code)) {
    case Wait::kTimedOut:
      Fail(handle, kAborted);
      return 0;
    case Wait::kFailed:
      Fail(handle, code);
      return -1;
    case Wait::kStopped:
      Fail(handle, kInterrupted);
      return -1;
    case Wait::kReady:
      break;
  }
  return 1;
}

int SocketSend(QXSocket* handle, const void* bytes, int length, int wait) {
  if (!HasTag(handle)) return -1;
  if (handle->socket == -1 || length < 0 || (bytes == nullptr && length > 0)) {
    Record(handle, kInvalid);
    return -1;
  }
  // A stopping run sends nothing more: a download ends between its pieces.
  if (util::StopRequested()) {
    Fail(handle, kInterrupted);
    return -1;
  }
  const Clock::time_point deadline = DeadlineAfter(TimeoutMs(handle));
  const char* next = static_cast<const char*>(bytes);
  int left = length;
  int ready = 0;
  int code = 0;
  while (left > 0) {
    int count = 0;
    switch (NativeSend(*handle, next, left, &count, &code)) {
      case Io::kDone:
        next += count;
        left -= count;
        continue;
      case Io::kRetry:
        continue;
      case Io::kFailed:
        Fail(handle, code);
        return -1;
      case Io::kWaitFirst:
        break;
    }
    // No room: wait for the terminal to take some of what is queued; an
    // error shows in the next send.
    if (int waited = WaitWritable(handle, deadline, &ready); waited != 1) return waited;
  }
  if (wait == 0) return length;

  if (int waited = WaitWritable(handle, deadline, &ready); waited != 1) return waited;
  // Where the wait reports a broken connection, its error is reported here;
  // otherwise by the next send or receive.
  if ((ready & kException) != 0) {
    code = NativePendingError(handle->socket);
    if (code != 0) {
      Fail(handle, code);
      return -1;
    }
  }
  return length;
}

int SocketReceive(QXSocket* handle, void* buffer, int size, int wanted) {
  return SocketReceiveWithin(handle, buffer, size, wanted, -1);
}

int SocketReceiveWithin(QXSocket* handle, void* buffer, int size, int wanted, int milliseconds) {
  if (!HasTag(handle)) return -1;
  if (handle->socket == -1 || buffer == nullptr || size <= 0) {
    Record(handle, kInvalid);
    return -1;
  }
  if (util::StopRequested()) {
    Fail(handle, kInterrupted);
    return -1;
  }
  char* bytes = static_cast<char*>(buffer);
  int target = size < wanted ? size : wanted;
  int64_t bound = TimeoutMs(handle);
  if (milliseconds >= 0 && milliseconds < bound) bound = milliseconds;
  Clock::time_point deadline = DeadlineAfter(bound);
  int received = 0;
  int ready = 0;
  int code = 0;
  // Where the platform allows, data that are already there are taken at once;
  // the wait comes only when the socket has nothing to give.
  bool wait = !kNativeReceiveTriesFirst;
  for (;;) {
    if (wait) {
      switch (NativeWait(handle->socket, kReadable, deadline, &ready, &code)) {
        case Wait::kTimedOut:
          return 0;
        case Wait::kFailed:
          Fail(handle, code);
          return -1;
        case Wait::kStopped:
          Fail(handle, kInterrupted);
          return -1;
        case Wait::kReady:
          break;
      }
    }
    int count = 0;
    switch (NativeReceive(handle->socket, bytes + received, size - received, &count, &code)) {
      case Io::kRetry:
        continue;
      case Io::kWaitFirst:
        if (Clock::now() >= deadline) return 0;
        wait = true;
        continue;
      case Io::kFailed:
        Fail(handle, code);
        return -1;
      case Io::kDone:
        break;
    }
    wait = true;
    if (count == 0) return received;  // the terminal closed the connection
    received += count;
    if (received >= target || Clock::now() >= deadline) return received;
  }
}

int SocketClose(QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  if (handle->socket == -1) return 0;
  int socket = handle->socket;
  handle->socket = -1;
  int result = NativeClose(socket);
  if (result != 0) return Record(handle, result);
  return 0;
}

int SocketLastError(const QXSocket* handle) {
  if (!HasTag(handle)) return kInvalid;
  return handle->lastError;
}

}  // namespace termlink
