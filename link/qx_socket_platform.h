// The native side of the socket channel, one source per platform
// (qx_socket_posix.cpp, qx_socket_win32.cpp). Only the channel's own sources
// include this header. Every code returned here is already a channel code:
// each platform source turns its system's errors into channel codes in one
// place.
#ifndef ZUBRINOX_LINK_QX_SOCKET_PLATFORM_H_
#define ZUBRINOX_LINK_QX_SOCKET_PLATFORM_H_

#include <chrono>
#include <cstdint>

#include "link/qx_socket.h"

namespace termlink {

using Clock = std::chrono::steady_clock;

constexpr int kInterrupted = 10004;  // the run was asked to stop
constexpr int kInvalid = 10022;
constexpr int kWouldBlock = 10035;
constexpr int kNoAddress = 10049;
constexpr int kAborted = 10053;
constexpr int kNoData = 11004;

// The code for a record that could not be allocated.
int NativeOutOfMemory();

// Whether a receive first takes what the socket already holds and waits only
// when it has nothing to give (otherwise every read is preceded by a wait).
extern const bool kNativeReceiveTriesFirst;

// Starts the platform's socket library if it is not yet started; returns 0
// or the code of the failure.
int NativeStart();

// Parses a dotted IPv4 address; returns it in network byte order, or
// 0xFFFFFFFF when the text is not one.
uint32_t NativeParseDotted(const char* text);

// Looks up the IPv4 address of a host name or dotted address; returns 0 with
// *address set (network byte order), or the look-up's code with *address
// unchanged.
int NativeLookup(const char* name, uint32_t* address);

// Opens a non-blocking TCP socket; returns 0 with *socket set, or the code of
// the failure with nothing left open.
int NativeOpen(int* socket);

// Starts connecting `socket` to the handle's address and port; returns 0
// with *inProgress telling whether the connect goes on in the background, or
// the code of the failure.
int NativeStartConnect(int socket, const QXSocket& handle, bool* inProgress);

// The conditions a wait asks for and reports.
enum : int { kReadable = 1, kWritable = 2, kException = 4 };

enum class Wait { kReady, kTimedOut, kFailed, kStopped };

// Waits until the socket shows one of the `wanted` conditions, the deadline
// passes, or the run is asked to stop (util/termination.h: kStopped, within
// kStopCheckMs at most). On kReady *ready holds the conditions seen
// (kException: the socket has an error); on kFailed *code holds the
// failure's code.
Wait NativeWait(int socket, int wanted, Clock::time_point deadline, int* ready, int* code);

// The result of a connect that the wait for kWritable | kException ended
// with `ready`: 0 when connected, or the failure's code.
int NativeConnectResult(int socket, int ready);

// The socket's pending error as a code (0 when there is none).
int NativePendingError(int socket);

// The outcome of one send or receive call.
enum class Io {
  kDone,       // *count bytes moved (a receive's 0: the peer closed)
  kRetry,      // interrupted: call again
  kWaitFirst,  // nothing can move now: wait first
  kFailed,     // *code holds the failure's code
};

// Sends up to `length` bytes of `bytes` on the handle's socket.
Io NativeSend(const QXSocket& handle, const char* bytes, int length, int* count, int* code);

// Receives up to `capacity` bytes into `bytes` from `socket`.
Io NativeReceive(int socket, char* bytes, int capacity, int* count, int* code);

// Closes `socket`; returns 0 or the code of a failed close.
int NativeClose(int socket);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_QX_SOCKET_PLATFORM_H_
