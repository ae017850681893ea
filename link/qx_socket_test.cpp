// The socket channel against real peers on loopback. The peers are plain
// POSIX sockets made here; every wait they do is bounded so a failing test
// cannot hang.
#include "link/qx_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/socket_channel.h"

namespace termlink {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// WaitReadable gives up after this many milliseconds, so a peer script whose other side never
// writes or closes still ends; ReadUntilClosed then returns what it has.
constexpr int kPeerWaitMs = 15000;  // bound of every wait a peer does

// A descriptor that closes itself.
class Fd {
 public:
  // -1 means the object owns nothing; Reset and the destructor skip negative descriptors.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  // The source is left at -1 so only one object closes the descriptor. Moves happen when
  // BoundSocket returns by value and when the vector of queued sockets grows; move assignment is
  // not allowed.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  // Sets fd_ to -1 after closing, so a later Reset or the destructor closes nothing twice.
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Port 0 lets bind pick a free ephemeral port. Address and port are stored in network byte order.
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
  // Set on the listener before listen, so the connections it accepts take the small buffer. The
  // not-reading peer uses 4096 so the sender's queue fills sooner.
  if (receiveBuffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address = Loopback(0);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A negative backlog leaves the socket bound but not listening, so a connect to its port is
  // refused at once.
  if (backlog >= 0) {
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
  }
  // Reads back the port bind chose, since the socket was bound to port 0.
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

bool WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A hang-up or error also makes poll return 1 here; the following recv then gives 0 or -1, which
  // ends the caller's loop.
  return ::poll(&entry, 1, kPeerWaitMs) == 1;
}

// Reads until the other side closes (or the bound passes); returns the bytes.
std::string ReadUntilClosed(int fd) {
  std::string bytes;
  char chunk[65536];
  while (WaitReadable(fd)) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // 0 is the other side's orderly close and a negative value an error or reset; either ends the
    // read.
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void SendText(int fd, const std::string& text) {
  // ASSERT_EQ in a void helper ends only this function, not the test. The whole text must go out
  // in one send.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A terminal stand-in: accepts one connection on 127.0.0.1 and runs `script`
// on it in a thread of its own; the connection closes when the script
// returns. Going out of scope shuts the connection down, which ends the
// script's waits, and joins the thread.
class Peer {
 public:
  // port_ is declared before listener_, so it is already 0 when BoundSocket writes the chosen
  // port. thread_ is declared last, so the thread starts only after every other member is ready.
  explicit Peer(std::function<void(int)> script, int receiveBuffer = 0)
      : listener_(BoundSocket(4, &port_, receiveBuffer)) {
    thread_ = std::thread([this, script = std::move(script)] {
      // With no connection within kPeerWaitMs, or the listener shut down by the destructor, the
      // script never runs.
      if (!WaitReadable(listener_.get())) return;
      int fd = ::accept(listener_.get(), nullptr, nullptr);
      if (fd < 0) return;
      {
        // connection_ is published under the mutex so the destructor can shut it down while the
        // script is still blocked.
        std::lock_guard<std::mutex> lock(mutex_);
        connection_ = fd;
      }
      script(fd);
      // Closed and reset to -1 under the same lock, so the destructor never shuts down a
      // descriptor that is already closed and may have been reused.
      std::lock_guard<std::mutex> lock(mutex_);
      ::close(connection_);
      connection_ = -1;
    });
  }
  ~Peer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // shutdown rather than close: the script's pending poll or recv returns, while the thread
      // itself still closes the descriptor.
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
      ::shutdown(listener_.get(), SHUT_RDWR);
    }
    Join();
  }
  // Tests join before reading what the script wrote (arrived, heard); joining makes those writes
  // visible. joinable() makes a second call, such as the destructor's, do nothing.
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

class QXSocketTest : public ::testing::Test {
 protected:
  // Each test gets a fresh record, freed by QXSocketDeleter through SocketDestroy at teardown.
  // Checking lastError is 0 here means a later 10035 can only come from SocketConnect.
  void SetUp() override {
    int error = -1;
    socket_ = SocketCreate(&error);
    ASSERT_NE(socket_, nullptr);
    ASSERT_EQ(SocketLastError(s()), 0);
  }

  QXSocket* s() { return socket_.get(); }

  // Points the handle at 127.0.0.1:port with the given time-out.
  void Aim(uint16_t port, int timeoutSeconds) {
    // Uses ASSERT inside a helper, so a failure ends only Aim; the test goes on.
    ASSERT_EQ(SocketSetAddress(s(), "127.0.0.1"), 0);
    ASSERT_EQ(SocketSetPort(s(), port), 0);
    ASSERT_EQ(SocketSetTimeout(s(), timeoutSeconds), 0);
  }

  QXSocketPtr socket_;
};

TEST_F(QXSocketTest, CreateGivesClosedTaggedRecord) {
  EXPECT_STREQ(s()->tag, "QXSocket");
  EXPECT_EQ(s()->socket, -1);
  EXPECT_EQ(s()->address, 0u);
  EXPECT_EQ(s()->port, 0);
  EXPECT_EQ(s()->timeoutSeconds, 0);
}

TEST_F(QXSocketTest, SetAddressTakesOnlyUsableDottedAddresses) {
  ASSERT_EQ(SocketSetAddress(s(), "192.168.0.10"), 0);
  // 192, 168, 0 and 10 are C0, A8, 00 and 0A in hex. htonl turns that host-order value into the
  // network order the record keeps.
  EXPECT_EQ(s()->address, htonl(0xC0A8000Au));
  EXPECT_STREQ(s()->addressText, "192.168.0.10");
  EXPECT_EQ(SocketLastError(s()), 0);

  for (const char* text :
       {"0.0.0.0", "255.255.255.255", "terminal1", "192.168.100.1001", "", "192.168.0"}) {
    SCOPED_TRACE(text);
    // Each round first stores a good address and clears lastError. The refusal alone must then
    // zero address and record 10022, while addressText keeps the last accepted text.
    ASSERT_EQ(SocketSetAddress(s(), "192.168.0.10"), 0);
    s()->lastError = 0;
    EXPECT_EQ(SocketSetAddress(s(), text), 10022);
    EXPECT_EQ(SocketLastError(s()), 10022);
    EXPECT_EQ(s()->address, 0u);  // a refused text leaves no address behind
    EXPECT_STREQ(s()->addressText, "192.168.0.10");
  }
}

TEST_F(QXSocketTest, ResolveHostTakesDottedAddressWithoutLookUp) {
  EXPECT_EQ(SocketResolveHost(s(), "127.0.0.1"), 0);
  EXPECT_EQ(s()->address, htonl(INADDR_LOOPBACK));
  EXPECT_STREQ(s()->hostName, "127.0.0.1");
  // A dotted name goes through inet_pton in NativeLookup without getaddrinfo. addressText stays
  // empty because only SocketSetAddress writes it.
  EXPECT_STREQ(s()->addressText, "");
}

// A label of more than 63 characters is refused by the resolver itself, so
// these names never reach a name server.
TEST_F(QXSocketTest, ResolveHostLooksUpNamesUpTo255Characters) {
  // 64 + 1 + 182 + 8 (".invalid") = 255 characters, one below the length at which
  // SocketResolveHost refuses.
  const std::string name255 = std::string(64, 'a') + "." + std::string(182, 'b') + ".invalid";
  ASSERT_EQ(name255.size(), 255u);
  ASSERT_EQ(SocketResolveHost(s(), "127.0.0.1"), 0);

  int looked = SocketResolveHost(s(), name255);
  // Any look-up code from 11001 to 11004 passes, since the resolver decides which one it gives.
  EXPECT_GE(looked, 11001);  // the resolver's own answer, not a length refusal
  EXPECT_LE(looked, 11004);
  EXPECT_EQ(SocketLastError(s()), looked);

  // 256 characters fail the length check. The 14-byte text has a NUL after 9 characters, so
  // WithoutNul refuses it before any look-up.
  EXPECT_EQ(SocketResolveHost(s(), name255 + "b"), 10022);
  EXPECT_EQ(SocketResolveHost(s(), std::string("127.0.0.1\0junk", 14)), 10022);
  EXPECT_EQ(SocketLastError(s()), 10022);
  // Failed look-ups leave address and hostName from the earlier successful one.
  EXPECT_EQ(s()->address, htonl(INADDR_LOOPBACK));  // failures keep the last address
  EXPECT_STREQ(s()->hostName, "127.0.0.1");
}

TEST_F(QXSocketTest, ConnectWithoutAddressGives10049) {
  ASSERT_EQ(SocketSetPort(s(), 5010), 0);
  // The address is still 0, so SocketConnect returns before opening a socket, and socket stays -1.
  EXPECT_EQ(SocketConnect(s()), 10049);
  EXPECT_EQ(s()->socket, -1);
  EXPECT_EQ(SocketLastError(s()), 10049);

  // A refused address text leaves none either.
  ASSERT_EQ(SocketSetAddress(s(), "255.255.255.255"), 10022);
  EXPECT_EQ(SocketConnect(s()), 10049);
  EXPECT_EQ(s()->socket, -1);
}

TEST_F(QXSocketTest, RefusedConnectReportsItsOwnCode) {
  uint16_t port = 0;
  // Kept open for the whole test so the port stays bound and no other program can start listening
  // on it.
  Fd notListening = BoundSocket(-1, &port);  // bound, so nobody else takes the port
  Aim(port, 20);
  auto start = steady_clock::now();
  EXPECT_EQ(SocketConnect(s()), 10061);
  // The time-out is 20 s. Finishing under 10 s shows that the refusal arrived through the wait
  // rather than from the deadline.
  EXPECT_LT(steady_clock::now() - start, seconds(10));  // not held until the time-out
  EXPECT_EQ(SocketLastError(s()), 10061);
  EXPECT_EQ(s()->socket, -1);
}

TEST_F(QXSocketTest, ConnectToSilentTerminalTimesOutWith10053) {
  // A listener that never accepts and whose queue is full drops every new
  // connection request unanswered.
  uint16_t port = 0;
  Fd listener = BoundSocket(0, &port);
  std::vector<Fd> queued;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so a connect that the full queue leaves unanswered does not hold up the test.
    queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in address = Loopback(port);
    ::connect(queued.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd entry{queued.back().get(), POLLOUT, 0};
    // Up to 8 attempts. The first socket that is not writable within 300 ms shows that the listen
    // queue is full.
    if (::poll(&entry, 1, 300) == 0) break;  // this one hangs: the queue is full
  }
  Aim(port, 1);
  // With a 1 s time-out the wait for writability ends first, so SocketConnect returns 10053
  // (kAborted) and closes the socket.
  EXPECT_EQ(SocketConnect(s()), 10053);
  EXPECT_EQ(SocketLastError(s()), 10053);
  EXPECT_EQ(s()->socket, -1);
}

TEST_F(QXSocketTest, ReceiveTimeOutKeepsTheConnectCode) {
  Peer peer([](int fd) { ReadUntilClosed(fd); });
  Aim(peer.port(), 1);
  ASSERT_EQ(SocketConnect(s()), 0);
  EXPECT_EQ(SocketLastError(s()), 10035);  // loopback connects complete asynchronously

  char buffer[2000];
  // The peer never sends, so the 1 s wait times out. The result is 0, the socket stays open, and
  // lastError keeps the 10035 from the connect.
  EXPECT_EQ(SocketReceive(s(), buffer, sizeof buffer, 3), 0);
  EXPECT_EQ(SocketLastError(s()), 10035);
  EXPECT_NE(s()->socket, -1);  // a time-out is no failure
}

TEST_F(QXSocketTest, ReceiveReturnsOnceWantedBytesAreIn) {
  Peer peer([](int fd) {
    SendText(fd, "200");
    ReadUntilClosed(fd);
  });
  Aim(peer.port(), 20);
  ASSERT_EQ(SocketConnect(s()), 0);
  char buffer[2000] = {};
  auto start = steady_clock::now();
  // target = min(2000, 3) = 3, so the receive returns once "200" is in instead of waiting out the
  // 20 s.
  EXPECT_EQ(SocketReceive(s(), buffer, sizeof buffer, 3), 3);
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  EXPECT_EQ(std::string(buffer, 3), "200");
}

TEST_F(QXSocketTest, ReceiveGivesZeroWhenTooFewBytesCameInTime) {
  Peer peer([](int fd) {
    SendText(fd, "0123456789");
    ReadUntilClosed(fd);
  });
  Aim(peer.port(), 1);
  ASSERT_EQ(SocketConnect(s()), 0);
  char buffer[2000];
  // The first read takes 10 bytes, below the target of 2000. The next wait times out after 1 s,
  // and SocketReceive then returns 0 even though bytes came.
  EXPECT_EQ(SocketReceive(s(), buffer, sizeof buffer, 2000), 0);
  EXPECT_EQ(SocketLastError(s()), 10035);
  EXPECT_NE(s()->socket, -1);
}

TEST_F(QXSocketTest, ReceiveWithinWaitsOnlyAsLongAsItIsTold) {
  Peer peer([](int fd) {
    SendText(fd, "2");
    ReadUntilClosed(fd);
  });
  Aim(peer.port(), 20);
  ASSERT_EQ(SocketConnect(s()), 0);
  char buffer[2000] = {};
  ASSERT_EQ(SocketReceive(s(), buffer, sizeof buffer, 1), 1);
  auto start = steady_clock::now();
  // bound = min(20000, 200) = 200 ms. NativeWait returns only once now >= deadline, so 190 ms is a
  // lower bound with slack.
  EXPECT_EQ(SocketReceiveWithin(s(), buffer, sizeof buffer, 1, 200), 0);
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, seconds(10));  // not the time-out
  EXPECT_NE(s()->socket, -1);
}

TEST_F(QXSocketTest, ReceiveEndsAtOnceWhenTheTerminalCloses) {
  struct Case {
    std::string sent;
    int expected;
  };
  // "" closes with no data, so recv gives 0 and the receive returns 0. "250 END\r\n" is 9 bytes
  // followed by a close, so it returns 9.
  for (const Case& c : {Case{"", 0}, Case{"250 END\r\n", 9}}) {
    SCOPED_TRACE(c.sent);
    Peer peer([&c](int fd) {
      if (!c.sent.empty()) SendText(fd, c.sent);
    });
    Aim(peer.port(), 20);
    ASSERT_EQ(SocketConnect(s()), 0);
    int codeBefore = SocketLastError(s());
    char buffer[2000] = {};
    auto start = steady_clock::now();
    EXPECT_EQ(SocketReceive(s(), buffer, sizeof buffer, 2000), c.expected);
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    // The buffer starts zeroed, so the string stops right after the bytes received.
    EXPECT_EQ(std::string(buffer), c.sent);
    EXPECT_EQ(SocketLastError(s()), codeBefore);
    // The handle is reused by the next round; closing here also lets this round's peer finish.
    EXPECT_EQ(SocketClose(s()), 0);
  }
}

TEST_F(QXSocketTest, SendDeliversEveryByte) {
  std::vector<char> data(4 << 20);
  // A position-dependent pattern, so a dropped, repeated or misplaced byte fails the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string arrived;
  Peer peer([&arrived](int fd) {
    // The pause lets the sender's buffers fill, so SocketSend goes through its kWaitFirst waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the sender fill up
    arrived = ReadUntilClosed(fd);
  });
  Aim(peer.port(), 20);
  ASSERT_EQ(SocketConnect(s()), 0);
  const int length = static_cast<int>(data.size());
  EXPECT_EQ(SocketSend(s(), data.data(), length / 2, 0), length / 2);
  EXPECT_EQ(SocketSend(s(), data.data() + length / 2, length - length / 2, 1), length - length / 2);
  EXPECT_EQ(SocketClose(s()), 0);
  peer.Join();
  ASSERT_EQ(arrived.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), arrived.begin()));
}

TEST_F(QXSocketTest, SendToTerminalThatDoesNotReadTimesOut) {
  std::vector<char> data(32 << 20, 'x');
  std::promise<void> senderDone;
  std::shared_future<void> done = senderDone.get_future().share();
  // A 4096-byte receive buffer on a peer that never reads. wait_for bounds the script if the test
  // fails before set_value.
  Peer peer([done](int) { done.wait_for(seconds(30)); }, 4096);
  Aim(peer.port(), 1);
  ASSERT_EQ(SocketConnect(s()), 0);
  // 32 MiB cannot fit in the buffers, so the 1 s deadline passes mid-send and SocketSend returns
  // 0.
  EXPECT_EQ(SocketSend(s(), data.data(), static_cast<int>(data.size()), 1), 0);
  senderDone.set_value();
  EXPECT_EQ(SocketLastError(s()), 10053);
  EXPECT_EQ(s()->socket, -1);
}

// A terminal that resets the connection, and one that closes it in order:
// the latter is the one that would raise SIGPIPE on the second send.
TEST_F(QXSocketTest, SendToVanishedTerminalFailsWithoutEndingTheProcess) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    Peer peer([reset](int fd) {
      char greeting;
      // Reading the one byte sent by the test proves the connection was accepted before the peer
      // closes.
      if (!WaitReadable(fd) || ::recv(fd, &greeting, 1, 0) != 1) return;  // connected for sure
      if (reset) {
        // Linger on with a zero time makes the close in Peer send a reset instead of an orderly
        // close.
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
    });
    Aim(peer.port(), 5);
    ASSERT_EQ(SocketConnect(s()), 0);
    ASSERT_EQ(SocketSend(s(), "x", 1, 0), 1);
    peer.Join();
    int result = 0;
    // Up to 500 sends about 10 ms apart give the error time to show. After an orderly close, a
    // later send fails with EPIPE; MSG_NOSIGNAL keeps it from raising SIGPIPE, and it maps to
    // 10054.
    for (int i = 0; i < 500 && result != -1; ++i) {
      result = SocketSend(s(), "USER x\r\n", 8, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(SocketLastError(s()), 10054);
    EXPECT_EQ(s()->socket, -1);
  }
}

TEST_F(QXSocketTest, ClosedHandleRefusesTraffic) {
  EXPECT_EQ(SocketClose(s()), 0);
  // Closing an already closed handle returns 0.
  EXPECT_EQ(SocketClose(s()), 0);
  char buffer[16];
  EXPECT_EQ(SocketSend(s(), "x", 1, 1), -1);
  EXPECT_EQ(SocketLastError(s()), 10022);
  // Cleared so the next 10022 can only have been recorded by SocketReceive.
  s()->lastError = 0;
  EXPECT_EQ(SocketReceive(s(), buffer, sizeof buffer, 1), -1);
  EXPECT_EQ(SocketLastError(s()), 10022);
  EXPECT_EQ(s()->socket, -1);
}

TEST_F(QXSocketTest, EveryOperationRefusesAForeignRecord) {
  Peer peer([](int fd) { ReadUntilClosed(fd); });
  Aim(peer.port(), 1);
  ASSERT_EQ(SocketConnect(s()), 0);

  char buffer[16];
  struct Case {
    const char* operation;
    std::function<int(QXSocket*)> call;
    int expected;
  };
  const Case cases[] = {
      {"SetAddress", [](QXSocket* h) { return SocketSetAddress(h, "192.168.0.10"); }, 10022},
      {"ResolveHost", [](QXSocket* h) { return SocketResolveHost(h, "127.0.0.2"); }, 10022},
      {"SetPort", [](QXSocket* h) { return SocketSetPort(h, 1); }, 10022},
      {"SetTimeout", [](QXSocket* h) { return SocketSetTimeout(h, 7); }, 10022},
      {"Connect", [](QXSocket* h) { return SocketConnect(h); }, 10022},
      {"Send", [](QXSocket* h) { return SocketSend(h, "x", 1, 1); }, -1},
      {"Receive", [&](QXSocket* h) { return SocketReceive(h, buffer, sizeof buffer, 1); }, -1},
      {"Close", [](QXSocket* h) { return SocketClose(h); }, 10022},
      {"LastError", [](QXSocket* h) { return SocketLastError(h); }, 10022},
      {"Destroy", [](QXSocket* h) { return SocketDestroy(h); }, 10022},
  };

  // Changes the 't' of "QXSocket", so HasTag fails for every operation.
  s()->tag[7] = 'X';
  const QXSocket before = *s();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.call(s()), c.expected);
    // Even SocketDestroy and SocketClose must leave every byte of the record as it was.
    EXPECT_EQ(std::memcmp(&before, s(), sizeof before), 0);
    EXPECT_EQ(c.call(nullptr), c.expected);
  }
  // The record is ours again, so its owner can free it; its connection was
  // left alone.
  s()->tag[7] = 't';
  // After the tag is restored, a successful send shows the connection was never closed; the
  // fixture can then free the record.
  EXPECT_EQ(SocketSend(s(), "x", 1, 0), 1);
}

TEST(SocketChannelTest, FactoryChannelTalksToATerminal) {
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

  std::unique_ptr<Channel> channel;
  // The factory channel is driven only through Channel's interface.
  ASSERT_EQ(CreateSocketChannel(&channel), 0);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->SetAddress("127.0.0.1"), 0);
  EXPECT_EQ(channel->ResolveHost("127.0.0.1"), 0);
  EXPECT_EQ(channel->SetPort(peer.port()), 0);
  EXPECT_EQ(channel->SetTimeout(20), 0);
  ASSERT_EQ(channel->Connect(), 0);
  // 2001 bytes with a capacity of 2000 leave a NUL at the end for EXPECT_STREQ.
  char reply[2001] = {};
  // wanted is 3, but a read takes what is there, so all 12 bytes of the greeting come back.
  EXPECT_EQ(channel->Receive(reply, 2000, 3), 12);
  EXPECT_STREQ(reply, "200 bereit\r\n");
  EXPECT_EQ(channel->Send("USER x\r\n", 8, 1), 8);
  std::memset(reply, 0, sizeof reply);
  EXPECT_EQ(channel->Receive(reply, 2000, 3), 5);
  EXPECT_STREQ(reply, "331\r\n");
  // Sends and receives that succeed record nothing, so the 10035 from Connect is still there.
  EXPECT_EQ(channel->LastError(), 10035);
  EXPECT_EQ(channel->Close(), 0);
  EXPECT_EQ(channel->Close(), 0);
  peer.Join();
  EXPECT_EQ(heard, "USER x\r\n");
}

}  // namespace
}  // namespace termlink
