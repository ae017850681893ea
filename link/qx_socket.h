// The socket channel: one TCP connection to a terminal, owned through a
// QXSocket record. One source per platform implements it.
//
// Every operation except SocketCreate first checks the record's tag
// ("QXSocket"); a null handle or a record without the tag is refused at once,
// touching nothing: SocketSend and SocketReceive return -1, all others 10022.
//
// Codes are Windows Sockets error numbers on every platform: 10004 the run
// was asked to stop (util/termination.h; every operation that moves bytes
// or waits refuses then, and a wait under way wakes), 10022 invalid
// argument or closed handle, 10035 connect in progress (not a failure),
// 10049 no address set, 10053 a wait for writability timed out, 10054
// connection reset, 10060 timed out, 10061 refused, 10065 no route to host,
// 11001..11004 name look-up failures; other system errors keep their own
// number. Operations that fail record their code in lastError.
//
// Every wait of the tool has a bound, counted from the start of the wait
// however the bytes trickle in (T is the time-out, 30 s in the tool):
//   connect            T
//   send               T for all of one SocketSend (a command goes out in
//                      one; a download hands over its data in pieces of
//                      kSendPieceBytes, payload.h)
//   receive            T; SocketReceiveWithin: the bound it is given, at most T
//   a reply            T from the start of its receive; once its code is in,
//                      gathering its line ends after kReplyQuietGapMs without
//                      a byte (dialogue.h)
//   an upload stream   each wait for data at most T; its header within T of
//                      the stream's start; once the stream is
//                      kProgressWindowSeconds (60 s) old, it fails as soon as
//                      fewer than kProgressMinimumBytes (100) arrived in the
//                      last 60 s (stream_clock.h): a slow link that keeps
//                      moving is never cut off, a trickle is within about a
//                      minute
//   a stop request     every wait wakes within kStopCheckMs (at once where
//                      the platform has a wake descriptor) and fails with
//                      10004 (util/termination.h)
//   name look-up       the system resolver's own bound (its time-out and
//                      attempts), which the channel cannot shorten
#ifndef ZUBRINOX_LINK_QX_SOCKET_H_
#define ZUBRINOX_LINK_QX_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace termlink {

// The record of one connection. Fields are zero after creation except the
// tag and socket (-1: no socket open).
struct QXSocket {
  char tag[9];           // "QXSocket" and a NUL while the record is live
  int socket;            // the platform's socket descriptor, or -1
  int lastError;         // code of the last failure recorded
  uint32_t address;      // terminal's IPv4 address, network byte order; 0 = not set
  char addressText[16];  // the dotted text last accepted by SocketSetAddress
  char hostName[256];    // the name last resolved by SocketResolveHost
  uint16_t port;         // TCP port, host byte order
  int timeoutSeconds;    // bound of every wait: connect, send, receive
};

// Frees a record through SocketDestroy. A record whose tag has been
// overwritten is not the channel's any more and is left alone.
struct QXSocketDeleter {
  void operator()(QXSocket* handle) const;
};
using QXSocketPtr = std::unique_ptr<QXSocket, QXSocketDeleter>;

// Returns a new, closed record, or null with *error set to the system's
// code when it could not be made.
QXSocketPtr SocketCreate(int* error);

// Closes the connection and frees the record; returns 0, or 10022 for a bad
// tag (nothing freed). Pass the pointer released from its owner.
int SocketDestroy(QXSocket* handle);

// Takes a dotted IPv4 address ("192.168.0.10"); returns 0, or 10022 when the
// text is longer than 15 characters, is not a dotted address, or is 0.0.0.0
// or 255.255.255.255 (the address is then left unset).
int SocketSetAddress(QXSocket* handle, std::string_view dotted);

// Looks up the IPv4 address of a host name or dotted address; returns 0,
// 10022 for a name of 256 characters or more (no look-up made), or the
// look-up's code (11001 unknown host, 11002 try again, 11003 failure, 11004
// no IPv4 address). The address is unchanged after a failure.
int SocketResolveHost(QXSocket* handle, std::string_view name);

// Stores the TCP port; returns 0.
int SocketSetPort(QXSocket* handle, uint16_t port);

// Stores the bound of every wait in seconds (a negative value counts as 0);
// returns 0.
int SocketSetTimeout(QXSocket* handle, int seconds);

// Opens the connection (closing one that is still open); returns 0, or the
// code of the failure with the handle closed: 10004 on a stop request,
// 10049 without an address,
// 10053 when the terminal did not answer within the time-out, the refusal's
// own code (10061 refused, 10065 unreachable, ...) as soon as it is known.
// After a connect that completed asynchronously lastError holds 10035.
int SocketConnect(QXSocket* handle);

// Sends all `length` bytes, waiting for room between partial sends; with
// wait != 0 it then waits for the socket to be writable again. All of it
// takes at most the time-out from the call. Returns `length`; 0 when the
// time-out passed first (handle closed, lastError 10053); -1 on a send error
// or a stop request (handle closed, error recorded: 10004 for the stop) or
// on a closed handle or bad arguments (10022 recorded).
int SocketSend(QXSocket* handle, const void* bytes, int length, int wait);

// Reads into buffer (capacity `size`) until at least min(size, wanted) bytes
// are in, the terminal closes the connection, or the time-out passes.
// Returns the count; 0 when a wait times out (even if bytes had come before)
// or the terminal closed without sending, with the handle open and lastError
// unchanged; a short count when the time-out passes right after a read or
// the terminal closed after sending; -1 on an error or a stop request
// (handle closed, error recorded: 10004 for the stop) or on a closed handle
// or bad arguments (10022 recorded).
int SocketReceive(QXSocket* handle, void* buffer, int size, int wanted);

// SocketReceive with its wait bounded by `milliseconds` from the call (at
// most the time-out; a negative value means the time-out).
int SocketReceiveWithin(QXSocket* handle, void* buffer, int size, int wanted, int milliseconds);

// Closes the connection; returns 0 (also when it was closed already) or the
// code of a failed close. The handle is closed afterwards in every case.
int SocketClose(QXSocket* handle);

// Returns the record's lastError.
int SocketLastError(const QXSocket* handle);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_QX_SOCKET_H_
