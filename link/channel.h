// What the dialogue and the payload handlers need of a connection to a
// terminal. SocketChannel (socket_channel.h) is the real one, over a
// QXSocket; tests script their own.
//
// Codes are Windows Sockets error numbers on every platform (10004 stopped,
// 10022 invalid,
// 10035 would block, 10049 no address, 10053 aborted, ...).
#ifndef ZUBRINOX_LINK_CHANNEL_H_
#define ZUBRINOX_LINK_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <string>

namespace termlink {

// The code of an operation cut short because the run was asked to stop
// (util/termination.h): the channel is closed, and the dialogue ends the run
// as stopped.
inline constexpr int kChannelStopped = 10004;

class Channel {
 public:
  virtual ~Channel() = default;

  // Takes a dotted IPv4 address; returns 0 or 10022.
  virtual int SetAddress(const std::string& dotted) = 0;
  // Looks up a host name (a dotted address is accepted too); returns 0 or an
  // error code (10022 for a name of 256 characters or more).
  virtual int ResolveHost(const std::string& name) = 0;
  virtual int SetPort(uint16_t port) = 0;
  virtual int SetTimeout(int seconds) = 0;
  // Opens the connection; returns 0 or an error code.
  virtual int Connect() = 0;
  // Sends all `length` bytes. With wait != 0 it then waits for the socket to
  // become writable again. Returns the length, 0 when the send's bound passed
  // (the channel is then closed, last error 10053), or -1 on an error
  // (closed, last error recorded).
  virtual int Send(const void* bytes, int length, int wait) = 0;
  // Reads into buffer (capacity `size`) until at least `wanted` bytes are in,
  // the peer has closed the connection, or the time-out passes. Returns the
  // count, 0 when nothing came in time or the peer closed without sending, or
  // -1 on an error (closed, last error recorded).
  virtual int Receive(void* buffer, int size, int wanted) = 0;
  // Receive with its wait bounded by `milliseconds` instead of the time-out
  // (never longer than the time-out).
  virtual int ReceiveWithin(void* buffer, int size, int wanted, int milliseconds) = 0;
  // Closes the connection; closing a closed channel returns 0.
  virtual int Close() = 0;
  // Returns the code of the last failure recorded.
  virtual int LastError() = 0;
};

// The code that a failed receive reports: the channel's last error, or 10060
// (timed out) when it recorded none (a receive that found nothing leaves the
// last error unchanged), so that a failed read never passes for success.
inline int ReceiveFailureCode(Channel& channel) {
  constexpr int kTimedOut = 10060;
  int e = channel.LastError();
  return e != 0 ? e : kTimedOut;
}

// Creates a closed channel; returns 0, or an error code with *channel left
// null.
using ChannelFactory = int (*)(std::unique_ptr<Channel>* channel);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_CHANNEL_H_
