// The socket connection and its connector against real peers on loopback.
// The peers are plain POSIX sockets made here; every wait they do is bounded
// so a failing test cannot hang.
#include "link/socket_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/termination.h"

namespace termlink {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kPeerWaitMs = 15000;  // bound of every wait a peer does

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A TCP socket bound to 127.0.0.1 on an ephemeral port; listening unless
// `backlog` is negative. `receiveBuffer` > 0 shrinks the receive buffer of
// the connections it accepts.
Fd BoundSocket(int backlog, uint16_t* port, int receiveBuffer = 0) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (receiveBuffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address = Loopback(0);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (backlog >= 0) {
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

bool WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, kPeerWaitMs) == 1;
}

// Reads until the other side closes (or the bound passes); returns the bytes.
std::string ReadUntilClosed(int fd) {
  std::string bytes;
  char chunk[65536];
  while (WaitReadable(fd)) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void SendText(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A terminal stand-in: accepts one connection on 127.0.0.1 and runs `script`
// on it in a thread of its own; the connection closes when the script
// returns. Going out of scope shuts the connection down, which ends the
// script's waits, and joins the thread.
class Peer {
 public:
  explicit Peer(std::function<void(int)> script, int receiveBuffer = 0)
      : listener_(BoundSocket(4, &port_, receiveBuffer)) {
    thread_ = std::thread([this, script = std::move(script)] {
      if (!WaitReadable(listener_.get())) return;
      int fd = ::accept(listener_.get(), nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = fd;
      }
      script(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      ::close(connection_);
      connection_ = -1;
    });
  }
  ~Peer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
      ::shutdown(listener_.get(), SHUT_RDWR);
    }
    Join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  Fd listener_;
  std::mutex mutex_;
  int connection_ = -1;
  std::thread thread_;
};

// A peer's script: says `text`, then listens until the connection closes.
std::function<void(int)> Says(std::string text) {
  return [text = std::move(text)](int fd) {
    if (!text.empty()) SendText(fd, text);
    ReadUntilClosed(fd);
  };
}

// A connection to 127.0.0.1:port opened by the connector, or null.
std::unique_ptr<SocketConnection> Connect(uint16_t port) {
  SocketConnector connector;
  ConnectResult result = connector.Connect("127.0.0.1", port, DeadlineAfter(seconds(20)));
  EXPECT_EQ(result.error, NetError::kNone);
  return std::unique_ptr<SocketConnection>(
      static_cast<SocketConnection*>(result.connection.release()));
}

// How long `body` took.
template <typename Body>
Clock::duration Timed(Body body) {
  const auto start = Clock::now();
  body();
  return Clock::now() - start;
}

void ExpectIo(const IoResult& result, size_t count, bool failed, NetError error) {
  EXPECT_EQ(result.count, count);
  EXPECT_EQ(result.failed, failed);
  EXPECT_EQ(Code(result.error), Code(error));
}

TEST(SocketConnectorTest, EachStepFailsWithItsStageAndCode) {
  uint16_t closedPort = 0;
  Fd notListening = BoundSocket(-1, &closedPort);  // bound, so nobody else takes the port
  struct Case {
    const char* what;
    std::string terminal;
    ConnectStage stage;
    NetError error;
  };
  const Case cases[] = {
      // Refused before any look-up.
      {"name of 256", std::string(64, 'a') + "." + std::string(191, 'b'), ConnectStage::kResolve,
       NetError::kInvalid},
      {"name with a NUL", std::string("127.0.0.1\0junk", 14), ConnectStage::kResolve,
       NetError::kInvalid},
      // Resolves to the zero address: nothing to connect to.
      {"zero address", "0.0.0.0", ConnectStage::kOpen, NetError::kNoAddress},
      // Known at once, not held until the deadline.
      {"nobody listens", "127.0.0.1", ConnectStage::kOpen, NetError::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketConnector connector;
    ConnectResult result;
    auto took = Timed(
        [&] { result = connector.Connect(c.terminal, closedPort, DeadlineAfter(seconds(20))); });
    EXPECT_EQ(result.connection, nullptr);
    EXPECT_EQ(result.stage, c.stage);
    EXPECT_EQ(Code(result.error), Code(c.error));
    EXPECT_LT(took, seconds(10));
  }
}

// A label of more than 63 characters is refused by the resolver itself, so
// the name never reaches a name server.
TEST(SocketConnectorTest, NamesUpTo255CharactersAreLookedUp) {
  const std::string name255 = std::string(64, 'a') + "." + std::string(182, 'b') + ".invalid";
  ASSERT_EQ(name255.size(), 255u);
  SocketConnector connector;
  ConnectResult result = connector.Connect(name255, 5010, DeadlineAfter(seconds(20)));
  EXPECT_EQ(result.connection, nullptr);
  EXPECT_EQ(result.stage, ConnectStage::kResolve);
  EXPECT_GE(Code(result.error), 11001);  // the resolver's own answer, not a length refusal
  EXPECT_LE(Code(result.error), 11004);
}

TEST(SocketConnectorTest, ConnectToSilentTerminalWaitsOutItsDeadlineAndGives10053) {
  // A listener that never accepts and whose queue is full drops every new
  // connection request unanswered.
  uint16_t port = 0;
  Fd listener = BoundSocket(0, &port);
  std::vector<Fd> queued;
  for (int i = 0; i < 8; ++i) {
    queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in address = Loopback(port);
    ::connect(queued.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd entry{queued.back().get(), POLLOUT, 0};
    if (::poll(&entry, 1, 300) == 0) break;  // this one hangs: the queue is full
  }
  SocketConnector connector;
  ConnectResult result;
  auto took =
      Timed([&] { result = connector.Connect("127.0.0.1", port, DeadlineAfter(seconds(1))); });
  EXPECT_EQ(result.connection, nullptr);
  EXPECT_EQ(result.stage, ConnectStage::kOpen);
  EXPECT_EQ(result.error, NetError::kAborted);
  EXPECT_GE(took, seconds(1));
  EXPECT_LT(took, seconds(10));
}

TEST(SocketConnectionTest, TalksToATerminalWithoutDelayingSmallWrites) {
  std::string heard;
  Peer peer([&heard](int fd) {
    SendText(fd, "200 bereit\r\n");
    char line[64];
    if (WaitReadable(fd)) {
      ssize_t n = ::recv(fd, line, sizeof line, 0);
      if (n > 0) heard.assign(line, static_cast<size_t>(n));
    }
    SendText(fd, "331\r\n");
    ReadUntilClosed(fd);
  });
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);

  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(connection->NativeHandleForTesting(), IPPROTO_TCP, TCP_NODELAY, &noDelay,
                         &length),
            0);
  EXPECT_NE(noDelay, 0);

  char reply[2001] = {};
  ExpectIo(connection->Receive(reply, 2000, 3, DeadlineAfter(seconds(20))), 12, false,
           NetError::kNone);
  EXPECT_STREQ(reply, "200 bereit\r\n");
  ExpectIo(connection->Send("USER x\r\n", DeadlineAfter(seconds(20))), 8, false, NetError::kNone);
  std::fill(std::begin(reply), std::end(reply), '\0');
  ExpectIo(connection->Receive(reply, 2000, 3, DeadlineAfter(seconds(20))), 5, false,
           NetError::kNone);
  EXPECT_STREQ(reply, "331\r\n");
  connection.reset();
  peer.Join();
  EXPECT_EQ(heard, "USER x\r\n");
}

// A receive that gets fewer bytes than wanted is no failure; it says why
// with the code the connect left (loopback connects complete in the
// background: 10035), which the tool reports as the read error.
TEST(SocketConnectionTest, ReceiveWaitsOutItsDeadlineAndKeepsTheConnectCode) {
  Peer peer(Says(""));
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);
  char buffer[2000];
  IoResult result;
  auto took = Timed([&] {
    result = connection->Receive(buffer, sizeof buffer, 3, DeadlineAfter(milliseconds(300)));
  });
  ExpectIo(result, 0, false, NetError::kWouldBlock);
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, seconds(10));
  EXPECT_NE(connection->NativeHandleForTesting(), -1);  // still open
}

TEST(SocketConnectionTest, ReceiveEndsOnceWantedBytesAreInOrAtTheDeadline) {
  struct Case {
    const char* what;
    std::string sent;
    size_t wanted;
    IoResult expected;
  };
  const Case cases[] = {
      {"enough", "200", 3, {3, false, NetError::kNone}},
      {"too few in time", "0123456789", 2000, {10, false, NetError::kWouldBlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer(Says(c.sent));
    std::unique_ptr<SocketConnection> connection = Connect(peer.port());
    ASSERT_NE(connection, nullptr);
    char buffer[2000] = {};
    IoResult result;
    auto took = Timed([&] {
      result = connection->Receive(buffer, sizeof buffer, c.wanted, DeadlineAfter(seconds(1)));
    });
    ExpectIo(result, c.expected.count, c.expected.failed, c.expected.error);
    EXPECT_EQ(std::string(buffer, result.count), c.sent);
    EXPECT_LT(took, seconds(10));
    EXPECT_NE(connection->NativeHandleForTesting(), -1);
  }
}

TEST(SocketConnectionTest, ReceiveTakesWhatIsAlreadyInEvenAfterTheDeadline) {
  Peer peer(Says("250 OK\r\n"));
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(WaitReadable(connection->NativeHandleForTesting()));
  char buffer[64] = {};
  ExpectIo(connection->Receive(buffer, sizeof buffer, 8, Clock::now() - seconds(1)), 8, false,
           NetError::kNone);
  EXPECT_STREQ(buffer, "250 OK\r\n");
}

// Bytes that keep coming do not stretch the bound: past the deadline the
// receive ends after its first read, short of what it wanted.
TEST(SocketConnectionTest, ReceiveEndsAtTheDeadlineWhileBytesKeepComing) {
  Peer peer([](int fd) {
    const std::string flood(4 << 20, 'd');
    ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);  // until the end of the test
  });
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);
  // A small receive buffer holds far less than the receive wants.
  int small = 64 << 10;
  ::setsockopt(connection->NativeHandleForTesting(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(WaitReadable(connection->NativeHandleForTesting()));
  std::this_thread::sleep_for(milliseconds(100));
  std::vector<char> buffer(4 << 20);
  IoResult result = connection->Receive(buffer.data(), buffer.size(), buffer.size(),
                                        Clock::now() - milliseconds(1));
  EXPECT_GT(result.count, 0u);
  EXPECT_LT(result.count, 1u << 20);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.error, NetError::kWouldBlock);
}

TEST(SocketConnectionTest, ReceiveEndsAtOnceWhenTheTerminalCloses) {
  for (const std::string sent : {"", "250 END\r\n"}) {
    SCOPED_TRACE(sent);
    Peer peer([&sent](int fd) {
      if (!sent.empty()) SendText(fd, sent);
    });
    std::unique_ptr<SocketConnection> connection = Connect(peer.port());
    ASSERT_NE(connection, nullptr);
    char buffer[2000] = {};
    IoResult result;
    auto took = Timed([&] {
      result = connection->Receive(buffer, sizeof buffer, 2000, DeadlineAfter(seconds(20)));
    });
    ExpectIo(result, sent.size(), false, NetError::kWouldBlock);
    EXPECT_EQ(std::string(buffer), sent);
    EXPECT_LT(took, seconds(10));
  }
}

// Destroying the connection closes it: the peer sees the end of the stream.
TEST(SocketConnectionTest, SendDeliversEveryByteAndTheEndCloses) {
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string arrived;
  Peer peer([&arrived](int fd) {
    std::this_thread::sleep_for(milliseconds(200));  // let the sender fill up
    arrived = ReadUntilClosed(fd);
  });
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);
  const std::string_view all(data);
  const size_t half = data.size() / 2;
  ExpectIo(connection->Send(all.substr(0, half), DeadlineAfter(seconds(20))), half, false,
           NetError::kNone);
  ExpectIo(connection->Send(all.substr(half), DeadlineAfter(seconds(20))), data.size() - half,
           false, NetError::kNone);
  connection.reset();
  EXPECT_LT(Timed([&] { peer.Join(); }), seconds(10));  // not the peer's own bound
  ASSERT_EQ(arrived.size(), data.size());
  EXPECT_TRUE(arrived == data);
}

TEST(SocketConnectionTest, SendToTerminalThatDoesNotReadFailsAtItsDeadline) {
  std::string data(32 << 20, 'x');
  std::promise<void> senderDone;
  std::shared_future<void> done = senderDone.get_future().share();
  Peer peer([done](int) { done.wait_for(seconds(30)); }, 4096);
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);
  IoResult result;
  auto took = Timed([&] { result = connection->Send(data, DeadlineAfter(seconds(1))); });
  senderDone.set_value();
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.error, NetError::kAborted);
  EXPECT_LT(result.count, data.size());
  EXPECT_GE(took, seconds(1));
  EXPECT_LT(took, seconds(10));
  EXPECT_EQ(connection->NativeHandleForTesting(), -1);
}

// A terminal that resets the connection, and one that closes it in order:
// the latter is the one that would raise SIGPIPE on the second send.
TEST(SocketConnectionTest, SendToVanishedTerminalFailsWithoutEndingTheProcess) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    // The terminal goes only once the first send is over: a send waits for
    // the connection to take more, and would meet the terminal's going.
    std::promise<void> firstSent;
    std::shared_future<void> sent = firstSent.get_future().share();
    Peer peer([reset, sent](int fd) {
      char greeting;
      if (!WaitReadable(fd) || ::recv(fd, &greeting, 1, 0) != 1) return;  // connected for sure
      sent.wait();
      if (reset) {
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
    });
    std::unique_ptr<SocketConnection> connection = Connect(peer.port());
    ASSERT_NE(connection, nullptr);
    IoResult first = connection->Send("x", DeadlineAfter(seconds(5)));
    firstSent.set_value();
    ASSERT_FALSE(first.failed);
    peer.Join();
    IoResult result;
    for (int i = 0; i < 500 && !result.failed; ++i) {
      result = connection->Send("USER x\r\n", DeadlineAfter(seconds(5)));
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.error, NetError::kReset);
    EXPECT_EQ(connection->NativeHandleForTesting(), -1);
  }
}

// A failure closes the connection, and so does a move for the connection
// moved from; a closed connection refuses all traffic with 10022.
TEST(SocketConnectionTest, AClosedConnectionRefusesTraffic) {
  Peer peer(Says("200\r\n"));
  std::unique_ptr<SocketConnection> connection = Connect(peer.port());
  ASSERT_NE(connection, nullptr);
  char buffer[16] = {};
  struct Case {
    const char* what;
    std::function<IoResult(SocketConnection&)> call;
  };
  const Case refused[] = {
      {"send", [](SocketConnection& c) { return c.Send("x", DeadlineAfter(seconds(1))); }},
      {"receive",
       [&](SocketConnection& c) {
         return c.Receive(buffer, sizeof buffer, 1, DeadlineAfter(seconds(1)));
       }},
  };

  SocketConnection moved = std::move(*connection);
  EXPECT_EQ(connection->NativeHandleForTesting(), -1);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ExpectIo(c.call(*connection), 0, true, NetError::kInvalid);
  }
  ExpectIo(moved.Receive(buffer, sizeof buffer, 5, DeadlineAfter(seconds(20))), 5, false,
           NetError::kNone);

  // A receive without room fails, and the connection with it.
  ExpectIo(moved.Receive(buffer, 0, 1, DeadlineAfter(seconds(1))), 0, true, NetError::kInvalid);
  EXPECT_EQ(moved.NativeHandleForTesting(), -1);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ExpectIo(c.call(moved), 0, true, NetError::kInvalid);
  }
}

// A stop request wakes a wait under way at once; the connection is closed,
// and a connect after it is refused. In a child process: the request is
// process-wide.
TEST(SocketConnectionDeathTest, AStopWakesAWaitAndEndsTheConnection) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = util::InstallTerminationHandler() == 0;
        Peer peer(Says(""));
        std::unique_ptr<SocketConnection> connection = Connect(peer.port());
        if (!ok || connection == nullptr) std::_Exit(2);
        std::thread stopper([] {
          std::this_thread::sleep_for(milliseconds(200));
          ::kill(::getpid(), SIGTERM);
        });
        char buffer[16];
        IoResult result;
        auto took = Timed([&] {
          result = connection->Receive(buffer, sizeof buffer, 1, DeadlineAfter(seconds(20)));
        });
        stopper.join();
        ok = ok && result.failed && result.error == NetError::kStopped && took < seconds(5) &&
             connection->NativeHandleForTesting() == -1;
        ConnectResult again =
            SocketConnector().Connect("127.0.0.1", peer.port(), DeadlineAfter(seconds(5)));
        ok = ok && again.connection == nullptr && again.stage == ConnectStage::kOpen &&
             again.error == NetError::kStopped;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace termlink
