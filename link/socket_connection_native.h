// The system calls of the socket connection, one source per platform
// (socket_connection_posix.cpp, socket_connection_win32.cpp). Only the
// connection's own sources include this header. Every error returned here is
// already a NetError: each platform source turns its system's errors into
// NetError values in one place.
#ifndef ZUBRINOX_LINK_SOCKET_CONNECTION_NATIVE_H_
#define ZUBRINOX_LINK_SOCKET_CONNECTION_NATIVE_H_

#include <cstdint>

#include "link/connection.h"

namespace termlink::native {

// Where a connection goes: an IPv4 address (network byte order) and a TCP
// port (host byte order).
struct Peer {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Whether a receive first takes what the socket already holds and waits only
// when it has nothing to give (otherwise every read is preceded by a wait).
extern const bool kReceiveTriesFirst;

// The error for memory that could not be had.
NetError OutOfMemory();

// Starts the platform's socket library if it is not yet started; returns
// kNone or the failure.
NetError Start();

// Parses a dotted IPv4 address; returns it in network byte order, or
// 0xFFFFFFFF when the text is not one.
uint32_t ParseDotted(const char* text);

// Looks up the IPv4 address of a host name or dotted address; returns kNone
// with *address set (network byte order), or the look-up's failure with
// *address unchanged.
NetError Lookup(const char* name, uint32_t* address);

// Opens a non-blocking TCP socket with TCP_NODELAY; returns kNone with
// *socket set, or the failure with nothing left open.
NetError Open(int* socket);

// Starts connecting `socket` to `peer`; returns kNone with *inProgress
// telling whether the connect goes on in the background, or the failure.
NetError StartConnect(int socket, Peer peer, bool* inProgress);

// The conditions a wait asks for and reports.
enum : int { kReadable = 1, kWritable = 2, kException = 4 };

// Waits until the socket shows one of the `wanted` conditions, the deadline
// passes, or the run is asked to stop (util/termination.h; within
// kStopCheckMs at most). Returns kNone with *ready holding the conditions
// seen (kException: the socket has an error), kTimedOut when the deadline
// passed (no wait fails with a time-out of its own), kStopped, or the wait's
// failure.
NetError Wait(int socket, int wanted, Deadline deadline, int* ready);

// The result of a connect that the wait for kWritable | kException ended
// with `ready`: kNone when connected, or the failure.
NetError ConnectOutcome(int socket, int ready);

// The socket's pending error (kNone when there is none).
NetError PendingError(int socket);

// The outcome of one send or receive call.
enum class Io {
  kDone,       // *count bytes moved (a receive's 0: the peer closed)
  kRetry,      // interrupted: call again
  kWaitFirst,  // nothing can move now: wait first
  kFailed,     // *error holds the failure
};

// Sends up to `length` bytes of `bytes` on `socket`, connected to `peer`.
Io Send(int socket, Peer peer, const char* bytes, int length, int* count, NetError* error);

// Receives up to `capacity` bytes into `bytes` from `socket`.
Io Receive(int socket, char* bytes, int capacity, int* count, NetError* error);

// Closes `socket`; a failed close is no failure of the connection.
void Close(int socket);

}  // namespace termlink::native

#endif  // ZUBRINOX_LINK_SOCKET_CONNECTION_NATIVE_H_
