// Throughput of the socket connection on loopback, in pieces of 64 KiB (a
// download's send pieces, kSendPieceBytes): Send to a peer that reads and
// drops everything, and Receive (at least one byte wanted, as an upload
// takes its stream) from a peer that writes without end. The peer is a plain
// socket in a thread of its own; the connection is the tool's.
//
// Run: zubrinox-bench-link [--benchmark_filter=Send|Receive]
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/socket_connection.h"

namespace {

using termlink::DeadlineAfter;

constexpr size_t kPiece = 64 * 1024;
constexpr std::chrono::seconds kBound(30);

// A peer on 127.0.0.1 that accepts one connection and runs `script` on it
// in a thread; the script ends when the connection does.
class Peer {
 public:
  template <typename Script>
  explicit Peer(Script script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script] {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 10000) != 1) return;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    });
  }
  ~Peer() {
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::unique_ptr<termlink::Connection> Connect(uint16_t port) {
  termlink::SocketConnector connector;
  return connector.Connect("127.0.0.1", port, DeadlineAfter(kBound)).connection;
}

void Send(benchmark::State& state) {
  Peer peer([](int fd) {
    std::vector<char> sink(kPiece);
    while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
    }
  });
  std::unique_ptr<termlink::Connection> connection = Connect(peer.port());
  if (connection == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string piece(kPiece, 'x');
  for (auto _ : state) {
    if (connection->Send(piece, DeadlineAfter(kBound)).failed) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
  connection.reset();  // ends the peer
}
BENCHMARK(Send)->UseRealTime();

void Receive(benchmark::State& state) {
  Peer peer([](int fd) {
    const std::vector<char> flood(kPiece, 'x');
    while (::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  std::unique_ptr<termlink::Connection> connection = Connect(peer.port());
  if (connection == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<char> buffer(kPiece);
  int64_t bytes = 0;
  for (auto _ : state) {
    termlink::IoResult result =
        connection->Receive(buffer.data(), buffer.size(), 1, DeadlineAfter(kBound));
    if (result.failed || result.count == 0) {
      state.SkipWithError("receive failed");
      break;
    }
    bytes += static_cast<int64_t>(result.count);
  }
  state.SetBytesProcessed(bytes);
  connection.reset();  // ends the peer
}
BENCHMARK(Receive)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
