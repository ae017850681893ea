/*
 * Tests Replay and FileCommandsMatch. The first test checks FileCommandsMatch against one recorded
 * UPLOADFILE line built by FileCommand, varying the number, name, command word, CRC and length.
 * The other tests turn trace text into a Trace and run Replay on its own thread against a loopback
 * Listener. Meanwhile this thread drives one client per connection, in order, through RunClient's
 * steps. ReplayAgainst joins the thread and hands back the status and the log text, which the
 * tests search for whole verdict lines.
 */
#include "sim/replay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "sim/checks.h"
#include "util/testing/test_support.h"

namespace sim {
namespace {

// "<WORD> <crc> <len> <argument>" with the CRC and length that fit.
std::string FileCommand(const std::string& word, const std::string& argument) {
  // The CRC (seed 0) and the length cover only the argument text, not the command word. For "TYP=1
  // \"Leser.dta\" /d:4711" the length is 25, so the cases below that carry 22 or 23 do not fit.
  return word + " " + Crc16Hex(Crc16(argument, 0), false) + " " + std::to_string(argument.size()) +
         " " + argument;
}

TEST(ReplayTest, MatchesFileCommandsButForTheirRandomNumber) {
  const std::string recorded = FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:4711");
  struct Case {
    const char* title;
    std::string received;
    bool matches;
  };
  // Expected results: 32767 is accepted as a number while 32768 and an empty number are not, and a
  // different name or command word fails even with a fitting CRC and length.
  const Case cases[] = {
      {"the same line", recorded, true},
      {"another number, CRC and length with it",
       FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:7"), true},
      {"the largest number", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:32767"), true},
      {"a number too large", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:32768"), false},
      {"no number", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:"), false},
      {"another name", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dtb\" /d:4711"), false},
      {"another command", FileCommand("DELETEFILE", "TYP=1 \"Leser.dta\" /d:4711"), false},
      {"a CRC that does not fit", "UPLOADFILE 0000 22 TYP=1 \"Leser.dta\" /d:4711", false},
      {"a length that does not fit",
       "UPLOADFILE " + Crc16Hex(Crc16("TYP=1 \"Leser.dta\" /d:4711", 0), false) +
           " 23 TYP=1 \"Leser.dta\" /d:4711",
       false},
      {"not a file command", "USER x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileCommandsMatch(recorded, c.received), c.matches) << c.title << ": " << c.received;
  }
}

// What the client in a replay test does, in order.
struct Step {
  // kShutdown half-closes the client's sending side, and kReset aborts the connection.
  enum class Kind { kSend, kRead, kShutdown, kReset };
  Kind kind;
  // kSend: the bytes to send; kRead: the bytes to read, or "<reset>" for
  // a read that must fail with a reset, "" for the end of the stream.
  std::string bytes;
};

Step Send(std::string bytes) { return {Step::Kind::kSend, std::move(bytes)}; }
Step Read(std::string bytes) { return {Step::Kind::kRead, std::move(bytes)}; }
const Step kShutdown{Step::Kind::kShutdown, ""};
const Step kReset{Step::Kind::kReset, ""};

// A client on loopback that runs its steps against the replay.
void RunClient(uint16_t port, const std::vector<Step>& steps) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect returns from RunClient at once, since ASSERT_EQ returns from a void function.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::kSend:
        EXPECT_EQ(::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(step.bytes.size()));
        // Each send arrives on its own.
        ::usleep(20000);
        break;
      case Step::Kind::kRead: {
        std::string got;
        bool reset = false;
        // For "<reset>" one byte is enough to make recv report the reset. For "" want is 0, and
        // the loop runs until recv returns 0 or fails.
        size_t want = step.bytes == "<reset>" ? 1 : step.bytes.size();
        while (got.size() < want || step.bytes.empty()) {
          char buffer[256];
          // Asks for at most one byte beyond what is left, so surplus bytes from the replay make
          // got differ. For example, with "250 ok\r\n" (8 bytes) and nothing read yet, up to 9
          // bytes are requested.
          ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - got.size() + 1), 0);
          // Only ECONNRESET counts as a reset; any other failure or an end just stops the loop,
          // and got is compared as read.
          if (n < 0 && errno == ECONNRESET) reset = true;
          if (n <= 0) break;
          got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(reset ? "<reset>" : got, step.bytes);
        break;
      }
      case Step::Kind::kShutdown:
        ::shutdown(fd, SHUT_WR);
        break;
      case Step::Kind::kReset: {
        // Linger on with a zero timeout makes close abort the connection with a reset instead of
        // an orderly end.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        // Returns because the socket is already closed, skipping the close below.
        return;
      }
    }
  }
  ::close(fd);
}

// Replays the trace text against one client per steps list; returns the
// replay's status and sets *log to its log.
int ReplayAgainst(const std::string& traceText, const std::vector<std::vector<Step>>& clients,
                  std::string* log) {
  Trace trace;
  std::string error;
  EXPECT_EQ(ReadTrace(traceText, &trace, &error), 0) << error;
  util::ScratchDir scratch("replay");
  Log replayLog;
  EXPECT_EQ(replayLog.Open((scratch.path() / "replay.log").string()), 0);
  Listener listener;
  // Port 0 lets the system pick a free port, which Port() then reports to the clients.
  EXPECT_EQ(listener.Open("127.0.0.1", 0, &error), 0) << error;
  int status = -1;
  // The pace is fast with a one-second wait for each connection. Replay runs on its own thread so
  // that the clients can connect from this one, and status is read only after join.
  std::thread replay([&] { status = Replay(trace, listener, {true, 1}, replayLog); });
  for (const std::vector<Step>& steps : clients) RunClient(listener.Port(), steps);
  replay.join();
  *log = scratch.Get("replay.log");
  return status;
}

TEST(ReplayTest, ComparesTheClientsBytesWithTheRecording) {
  const std::string head = "zubrinox-trace 1\nconnection 1\n";
  const std::string greeting = "0 term \"200 ready\\r\\n\"\n";
  struct Case {
    const char* title;
    std::string events;
    std::vector<Step> client;
    int status;
    // The log's line about the connection's end.
    std::string verdict;
  };
  const std::string matched = "replay connection 1: matched";
  const std::string differs = "replay connection 1: difference at offset ";
  // The "difference at offset" cases run as follows. The offset counts the received tool bytes:
  // "DOWNLOADFILE END 93e" is 20 bytes, and "USER abc\r\n" plus "PASS " is 15. The quoted texts
  // start at most 100 bytes before the difference, and bytes sent after the differing line
  // ("more") are left out of them.
  const Case cases[] = {
      {"pieces cut otherwise than recorded",
       greeting + "1 tool \"ab\"\n1 tool \"cd\\r\\n\"\n2 term \"250 ok\\r\\n\"\n3 tool end\n",
       {Read("200 ready\r\n"), Send("a"), Send("bcd\r"), Send("\n"), Read("250 ok\r\n"), kShutdown},
       0,
       matched},
      {"any login, any data, left-out data sent as X",
       greeting + "1 tool \"USER \" {login} \"\\r\\n\" {data 3} \"!\"\n2 term {data 2} \"\\n\"\n",
       {Read("200 ready\r\n"), Send("USER someone else\r\n\x01\r\n!"), Read("XX\n")},
       0,
       matched},
      {"a changed byte",
       greeting + "1 tool \"DOWNLOADFILE END 93e1\\r\\n\"\n2 term \"250 ok\\r\\n\"\n",
       {Read("200 ready\r\n"), Send("DOWNLOADFILE END 93e2\r\nmore"), Read("")},
       1,
       differs + "20 of the tool's bytes (trace line 4): expected \"DOWNLOADFILE END 93e1\\r\\n\", "
                 "received \"DOWNLOADFILE END 93e2\\r\\n\""},
      {"the difference on a later line, after a login",
       greeting + "1 tool \"USER \" {login} \"\\r\\nPASS x\\r\\n\"\n",
       {Read("200 ready\r\n"), Send("USER abc\r\nPASS y\r\n")},
       1,
       differs + "15 of the tool's bytes (trace line 4): expected \"PASS x\\r\\n\", received "
                 "\"PASS y\\r\\n\""},
      {"deep in a long line: both texts from the same byte before it",
       greeting + "1 tool \"" + std::string(150, 'x') + "A\\r\\n\"\n",
       {Read("200 ready\r\n"), Send(std::string(150, 'x') + "B\r\n")},
       1,
       differs + "150 of the tool's bytes (trace line 4): expected \"" + std::string(100, 'x') +
           "A\\r\\n\", received \"" + std::string(100, 'x') + "B\\r\\n\""},
      {"an empty login",
       greeting + "1 tool \"USER \" {login} \"\\r\\n\"\n",
       {Read("200 ready\r\n"), Send("USER \r\n")},
       1,
       differs + "5 of the tool's bytes (trace line 4): expected \"{login}\", received "
                 "\"USER \\r\\n\""},
      {"the client ends early",
       greeting + "1 tool \"abc\"\n",
       {Read("200 ready\r\n"), Send("ab"), kShutdown},
       1,
       differs + "2 of the tool's bytes (trace line 4): expected \"abc\", received \"ab\" then "
                 "the end of the stream"},
      {"bytes where the end was recorded",
       greeting + "1 tool end\n",
       {Read("200 ready\r\n"), Send("QUIT\r\n"), kShutdown},
       1,
       differs + "0 of the tool's bytes (trace line 4): expected the end of the stream, received "
                 "\"QUIT\\r\\n\""},
      {"an end where a reset was recorded",
       greeting + "1 tool reset\n",
       {Read("200 ready\r\n"), kShutdown},
       1,
       differs + "0 of the tool's bytes (trace line 4): expected a reset, received the end of "
                 "the stream"},
      {"a reset as recorded",
       greeting + "1 tool reset\n",
       {Read("200 ready\r\n"), kReset},
       0,
       matched},
      {"the terminal's end and reset",
       greeting + "1 term end\n",
       {Read("200 ready\r\n"), Read("")},
       0,
       matched},
      {"the terminal's reset",
       greeting + "1 term reset\n",
       {Read("200 ready\r\n"), Read("<reset>")},
       0,
       matched},
  };
  // Each case's title is printed with any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string log;
    EXPECT_EQ(ReplayAgainst(head + c.events, {c.client}, &log), c.status);
    // The verdict is wrapped in line ends so that it has to be a whole log line.
    EXPECT_NE(log.find("\n" + c.verdict + "\n"), std::string::npos) << log;
  }
}

// A connection that differs does not stop the next; a connection that never
// comes ends the replay after the wait.
TEST(ReplayTest, PlaysEveryConnectionInOrder) {
  const std::string trace =
      "zubrinox-trace 1\n"
      "connection 1\n0 tool \"one\"\n"
      "connection 2\n0 tool \"two\"\n"
      "connection 3\n0 tool \"three\"\n";
  std::string log;
  // Only two clients connect. The third connection never comes, so Replay gives up after the
  // one-second wait and returns 1.
  EXPECT_EQ(ReplayAgainst(trace, {{Send("one")}, {Send("zwei\n")}}, &log), 1);
  EXPECT_NE(log.find("replay connection 1: matched\n"), std::string::npos) << log;
  EXPECT_NE(log.find("replay connection 2: difference at offset 0 of the tool's bytes (trace line "
                     "5): expected \"two\", received \"zwei\\n\"\n"),
            std::string::npos)
      << log;
  // The summary counts the connections that matched against those that were played, out of the
  // trace's three.
  EXPECT_NE(log.find("replay: no connection within 1 s\nreplay: 1 of 3 connections matched, 2 "
                     "played\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace sim
