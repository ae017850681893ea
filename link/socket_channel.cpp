/*
 * Adapts the Channel interface onto the QXSocket functions: each method hands the owned socket
 * record and its arguments to the matching Socket call and returns that call's result unchanged.
 */
#include "link/socket_channel.h"

#include <memory>
#include <utility>

namespace termlink {

int SocketChannel::SetAddress(const std::string& dotted) {
  return SocketSetAddress(socket_.get(), dotted);
}

int SocketChannel::ResolveHost(const std::string& name) {
  return SocketResolveHost(socket_.get(), name);
}

int SocketChannel::SetPort(uint16_t port) { return SocketSetPort(socket_.get(), port); }

int SocketChannel::SetTimeout(int seconds) { return SocketSetTimeout(socket_.get(), seconds); }

int SocketChannel::Connect() { return SocketConnect(socket_.get()); }

int SocketChannel::Send(const void* bytes, int length, int wait) {
  return SocketSend(socket_.get(), bytes, length, wait);
}

int SocketChannel::Receive(void* buffer, int size, int wanted) {
  return SocketReceive(socket_.get(), buffer, size, wanted);
}

int SocketChannel::ReceiveWithin(void* buffer, int size, int wanted, int milliseconds) {
  return SocketReceiveWithin(socket_.get(), buffer, size, wanted, milliseconds);
}

int SocketChannel::Close() { return SocketClose(socket_.get()); }

int SocketChannel::LastError() { return SocketLastError(socket_.get()); }

// out is reset first, so it stays null on failure; on success the new socket record moves into the
// channel, which then owns it.
int CreateSocketChannel(std::unique_ptr<Channel>* out) {
  out->reset();
  int error = 0;
  QXSocketPtr socket = SocketCreate(&error);
  if (socket == nullptr) return error;
  *out = std::make_unique<SocketChannel>(std::move(socket));
  return 0;
}

}  // namespace termlink
