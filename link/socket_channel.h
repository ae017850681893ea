// The real channel to a terminal: termlink::Channel over a QXSocket.
#ifndef ZUBRINOX_LINK_SOCKET_CHANNEL_H_
#define ZUBRINOX_LINK_SOCKET_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "link/channel.h"
#include "link/qx_socket.h"

namespace termlink {

// Passes every operation to the QXSocket it owns (qx_socket.h gives the
// codes); destroying the channel closes and frees the socket record.
class SocketChannel : public Channel {
 public:
  explicit SocketChannel(QXSocketPtr socket) : socket_(std::move(socket)) {}

  int SetAddress(const std::string& dotted) override;
  int ResolveHost(const std::string& name) override;
  int SetPort(uint16_t port) override;
  int SetTimeout(int seconds) override;
  int Connect() override;
  int Send(const void* bytes, int length, int wait) override;
  int Receive(void* buffer, int size, int wanted) override;
  int ReceiveWithin(void* buffer, int size, int wanted, int milliseconds) override;
  int Close() override;
  int LastError() override;

 private:
  QXSocketPtr socket_;
};

// Makes a closed channel over a new QXSocket; returns 0, or SocketCreate's
// error with *out null.
int CreateSocketChannel(std::unique_ptr<Channel>* out);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_SOCKET_CHANNEL_H_
