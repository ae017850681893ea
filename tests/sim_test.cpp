// The terminal simulator on its own: a test plays the tool's side over raw
// TCP and checks the exact bytes the simulator answers with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codes/crc16.h"
#include "codes/fingerprint.h"
#include "tests/e2e_harness.h"
#include "util/text.h"

namespace {

using e2e::Sandbox;

// The tool's side of a connection, with every read bounded in time.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      ADD_FAILURE() << "connect failed: " << std::strerror(errno);
    }
  }
  ~Client() { ::close(fd_); }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "send failed";
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads what arrives within waitMs (one read); *error holds errno of a failed read.
  std::string ReadOnce(int waitMs, int* error = nullptr) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, waitMs) <= 0) return "";
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && error != nullptr) *error = errno;
    return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : "";
  }

  // Reads until `count` bytes are in, the peer closes, or 10 s pass.
  std::string Read(size_t count) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - data.size()), 0);
      if (n <= 0) break;
      data.append(chunk, static_cast<size_t>(n));
    }
    return data;
  }

  // Reads one reply line, CR LF included.
  std::string Line() {
    std::string line;
    while (!line.ends_with("\r\n")) {
      std::string byte = Read(1);
      if (byte.empty()) break;
      line += byte;
    }
    return line;
  }

  // Sends a command with its CR LF and returns the reply line.
  std::string Command(std::string_view command) {
    Send(std::string(command) + "\r\n");
    return Line();
  }

  // True when the peer has closed in an orderly way within 10 s; *reset
  // tells whether it reset the connection instead.
  bool ClosedByPeer(bool* reset = nullptr) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 10000) <= 0) return false;
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (reset != nullptr) *reset = n < 0 && errno == ECONNRESET;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
};

std::string CrcText(std::string_view bytes) {
  return codes::Crc16Text(codes::Crc16(bytes.data(), bytes.size(), 0));
}

// The UPLOADFILE or DELETEFILE command for a file, with its length and CRC.
std::string FileCommand(std::string_view word, std::string_view name, std::string_view tag = "7") {
  std::string text = "TYP=1 \"" + std::string(name) + "\" /d:" + std::string(tag);
  return std::string(word) + " " + CrcText(text) + " " + std::to_string(text.size()) + " " + text;
}

std::string BeginCommand(std::string_view name, std::string_view content) {
  return "DOWNLOADFILE BEGIN TYP=1 \"" + std::string(name) + "\" " +
         std::to_string(content.size()) + " /C:" + codes::FingerprintOf(name, content);
}

// A simulator of its own for one case of a table, on a fresh store, and the
// tool's side of a connection to it.
struct OwnTerminal {
  Sandbox sandbox;
  e2e::Terminal terminal;
  std::unique_ptr<Client> client;
};

// Starts own->terminal with options; fails with the simulator's error.
::testing::AssertionResult StartOwn(const std::vector<std::string>& options, OwnTerminal* own) {
  std::string error;
  if (own->terminal.Start("127.0.0.1", 0, own->sandbox.terminalDir(), own->sandbox.root() + "/log",
                          options, &error) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << error;
}

// Starts own->terminal with options on a store holding u.dta ("abc"), then
// connects own->client, which reads the greeting, passes step 1 with USER u
// and sends command as step 2.
void SendAsStepTwo(const std::vector<std::string>& options, const std::string& command,
                   OwnTerminal* own) {
  own->sandbox.WriteFile(own->sandbox.terminalDir() + "/u.dta", "abc");
  ASSERT_TRUE(StartOwn(options, own));
  own->client = std::make_unique<Client>(own->terminal.port());
  own->client->Line();
  EXPECT_EQ(own->client->Command("USER u"), "331 user accepted\r\n");
  own->client->Send(command + "\r\n");
}

class SimTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& options = {}) {
    std::string error;
    ASSERT_EQ(terminal_.Start("127.0.0.1", 0, sandbox_.terminalDir(), LogPath(), options, &error),
              0)
        << error;
  }

  // A client that has read the greeting and logged in.
  std::unique_ptr<Client> LoggedIn() {
    auto client = std::make_unique<Client>(terminal_.port());
    EXPECT_EQ(client->Line(), "200 zubrinox-terminal ready\r\n");
    EXPECT_EQ(client->Command("USER BRAXOLT01012026000000"), "331 user accepted\r\n");
    EXPECT_EQ(client->Command("PASS BRAXOLT01012026000000"), "230 logged in\r\n");
    return client;
  }

  std::string LogPath() const { return sandbox_.root() + "/terminal.log"; }
  std::string StorePath(const std::string& name) const {
    return sandbox_.terminalDir() + "/" + name;
  }
  bool LogHas(const std::string& line) const {
    for (const std::string& entry : terminal_.LogLines()) {
      if (entry == line) return true;
    }
    return false;
  }

  Sandbox sandbox_;
  e2e::Terminal terminal_;
};

// File data as the terminal must take it: line ends, zero bytes and the
// trailer's own words inside the data.
const std::string kAwkwardData = std::string("line 1\r\n\0\0zero\r\n250 END 1234\r\nEND", 34);

TEST_F(SimTest, GreetsLogsInAndLogsEveryCommand) {
  Start();
  auto client = LoggedIn();
  EXPECT_EQ(client->Command("NOOP"), "500 unknown command\r\n");
  client->Send("USER bare-lf\n");
  EXPECT_EQ(client->Line(), "500 line must end in CR LF\r\n");
  client.reset();
  ASSERT_EQ(terminal_.Stop(), 0);
  EXPECT_EQ(terminal_.Commands(),
            (std::vector<std::string>{"USER BRAXOLT01012026000000", "PASS BRAXOLT01012026000000",
                                      "NOOP", "USER bare-lf"}));
}

TEST_F(SimTest, StoresADownloadWhoseCrcAgreesInEitherCase) {
  Start();
  auto client = LoggedIn();
  for (bool upper : {false, true}) {
    std::string name = upper ? "Upper.dta" : "Leser.dta";
    std::string crc = upper ? util::Upper(CrcText(kAwkwardData)) : CrcText(kAwkwardData);
    EXPECT_EQ(client->Command(BeginCommand(name, kAwkwardData)), "200 send 34 bytes\r\n");
    client->Send(kAwkwardData);
    EXPECT_EQ(client->Command("DOWNLOADFILE END " + crc), "250 Datei " + name + " gespeichert\r\n");
    EXPECT_EQ(Sandbox::ReadFile(StorePath(name)), kAwkwardData);
  }
  // An empty file needs no data at all.
  EXPECT_EQ(client->Command(BeginCommand("empty.dta", "")), "200 send 0 bytes\r\n");
  EXPECT_EQ(client->Command("DOWNLOADFILE END 0000"), "250 Datei empty.dta gespeichert\r\n");
  EXPECT_EQ(Sandbox::ReadFile(StorePath("empty.dta")), "");
  EXPECT_EQ(Sandbox::List(sandbox_.terminalDir()),
            (std::vector<std::string>{"Leser.dta", "Upper.dta", "empty.dta"}));
  client.reset();
  terminal_.Stop();
  EXPECT_TRUE(LogHas("check fingerprint: ok"));
  EXPECT_TRUE(LogHas("stored \"Leser.dta\""));
}

TEST_F(SimTest, RefusesADamagedDownloadAndKeepsNothing) {
  struct Case {
    bool strict;
    std::string fingerprintOf;  // the content the sent fingerprint is taken over
    std::string crc;
    std::string reply;
    bool stored;
    // The name the sent fingerprint is taken under, and the --source-name
    // the terminal is given ("" for none).
    std::string fingerprintName = "f.dta";
    std::string sourceName = "";
  };
  const std::string data = "payload";
  const std::string goodCrc = CrcText(data);
  const std::string badCrc = goodCrc == "0000" ? "0001" : "0000";
  const std::string stored = "250 Datei f.dta gespeichert\r\n";
  const Case cases[] = {
      {false, data, badCrc, "551 CRC mismatch\r\n", false},
      {true, data, badCrc, "551 CRC mismatch\r\n", false},
      {true, "payloaD", goodCrc, "550 fingerprint mismatch\r\n", false},
      {false, "payloaD", goodCrc, stored, true},
      // A download stored under another name than its source's: the
      // terminal checks it under the source's name when it is told that name,
      // and cannot tell it from a wrong fingerprint when it is not.
      {true, data, goodCrc, "550 fingerprint mismatch\r\n", false, "Quelle.DTA"},
      {true, data, goodCrc, stored, true, "Quelle.DTA", "f.dta=Quelle.DTA"},
      {true, data, goodCrc, "550 fingerprint mismatch\r\n", false, "f.dta", "f.dta=Quelle.DTA"},
      {true, "payloaD", goodCrc, "550 fingerprint mismatch\r\n", false, "Quelle.DTA",
       "f.dta=Quelle.DTA"},
      {true, data, goodCrc, stored, true, "f.dta", "g.dta=Quelle.DTA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply + (c.strict ? " strict " : " ") + c.fingerprintName + " " + c.sourceName);
    OwnTerminal own;
    std::vector<std::string> options;
    if (c.strict) options.push_back("--strict");
    if (!c.sourceName.empty()) options.insert(options.end(), {"--source-name", c.sourceName});
    ASSERT_TRUE(StartOwn(options, &own));
    Client client(own.terminal.port());
    client.Line();
    std::string begin = "DOWNLOADFILE BEGIN TYP=1 \"f.dta\" 7 /C:" +
                        codes::FingerprintOf(c.fingerprintName, c.fingerprintOf);
    EXPECT_EQ(client.Command(begin), "200 send 7 bytes\r\n");
    client.Send(data);
    EXPECT_EQ(client.Command("DOWNLOADFILE END " + c.crc), c.reply);
    EXPECT_EQ(Sandbox::List(own.sandbox.terminalDir()),
              c.stored ? std::vector<std::string>{"f.dta"} : std::vector<std::string>{});
  }
}

TEST_F(SimTest, AbandonedDownloadLeavesNoFile) {
  Start();
  {
    auto client = LoggedIn();
    EXPECT_EQ(client->Command(BeginCommand("cut.dta", "0123456789")), "200 send 10 bytes\r\n");
    client->Send("01234");
  }
  // The next connection is served only after the last one has ended.
  Client next(terminal_.port());
  EXPECT_EQ(next.Line(), "200 zubrinox-terminal ready\r\n");
  EXPECT_EQ(Sandbox::List(sandbox_.terminalDir()), std::vector<std::string>{});
  EXPECT_EQ(next.Command("DOWNLOADFILE END 0000"), "503 no file pending\r\n");
}

TEST_F(SimTest, RefusesNamesThatLeaveTheStore) {
  Start();
  sandbox_.WriteFile(sandbox_.root() + "/outside.dta", "keep");
  auto client = LoggedIn();
  for (std::string name : {"../outside.dta", "..", ".", "", "a/b", "sub\\x", "a..b", "tab\tname"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client->Command(BeginCommand(name, "x")), "553 file name refused\r\n");
    EXPECT_EQ(client->Command(FileCommand("UPLOADFILE", name)), "553 file name refused\r\n");
    EXPECT_EQ(client->Command(FileCommand("DELETEFILE", name)), "553 file name refused\r\n");
  }
  EXPECT_EQ(Sandbox::ReadFile(sandbox_.root() + "/outside.dta"), "keep");
  EXPECT_EQ(Sandbox::List(sandbox_.terminalDir()), std::vector<std::string>{});
}

TEST_F(SimTest, ChecksTheFormOfCommands) {
  Start();
  sandbox_.WriteFile(StorePath("a.dta"), "abc");
  auto client = LoggedIn();
  const std::string text = "TYP=1 \"a.dta\" /d:7";  // 18 characters
  const std::string crc = CrcText(text);
  const std::string upper = util::Upper(crc);
  const std::pair<std::string, std::string> cases[] = {
      {"UPLOADFILE " + crc + " 19 " + text, "501 length does not match\r\n"},
      {"UPLOADFILE " + crc + " x " + text, "501 length does not match\r\n"},
      {"UPLOADFILE 0000 18 " + text, "501 CRC does not match\r\n"},
      {"UPLOADFILE " + FileCommand("", "missing.dta").substr(1), "550 file not found\r\n"},
      {FileCommand("UPLOADFILE", "a.dta", "x"), "501 bad arguments\r\n"},
      {"UPLOADFILE " + crc, "501 bad command form\r\n"},
      {"DOWNLOADFILE BEGIN TYP=1 \"a.dta\" 3 /C:1234", "501 bad DOWNLOADFILE BEGIN\r\n"},
      {"DOWNLOADFILE BEGIN TYP=1 \"a.dta\" -3 /C:" + std::string(32, 'A'),
       "501 bad DOWNLOADFILE BEGIN\r\n"},
      {"DOWNLOADFILE BEGIN TYP=2 \"a.dta\" 3 /C:" + std::string(32, 'A'),
       "501 bad DOWNLOADFILE BEGIN\r\n"},
      {"DOWNLOADFILE END 12", "503 no file pending\r\n"},
  };
  if (upper != crc) {
    EXPECT_EQ(client->Command("UPLOADFILE " + upper + " 18 " + text), "501 CRC does not match\r\n");
  }
  for (const auto& [command, reply] : cases) {
    EXPECT_EQ(client->Command(command), reply) << command;
  }
}

TEST_F(SimTest, UploadFramesTheBytesExactly) {
  Start();
  sandbox_.WriteFile(StorePath("Bewegungsdaten.dta"), kAwkwardData);
  auto client = LoggedIn();
  client->Send(FileCommand("UPLOADFILE", "Bewegungsdaten.dta") + "\r\n");
  std::string expected = "200 BEGIN 34\r\n" + kAwkwardData + "250 END " +
                         codes::Crc16TextUpper(codes::Crc16(kAwkwardData.data(), 34, 0));
  EXPECT_EQ(client->Read(expected.size()), expected);
  // Nothing follows the trailer: the next reply starts at once.
  EXPECT_EQ(client->Command(FileCommand("DELETEFILE", "Bewegungsdaten.dta")),
            "200 Datei Bewegungsdaten.dta geloescht\r\n");
  EXPECT_FALSE(Sandbox::Exists(StorePath("Bewegungsdaten.dta")));
  EXPECT_EQ(client->Command(FileCommand("DELETEFILE", "Bewegungsdaten.dta")),
            "550 file not found\r\n");
}

TEST_F(SimTest, UploadFaultsDamageTheFrame) {
  // Data whose CRC text holds letters, so that its case shows.
  std::string data = "abc";  // CRC 9738
  for (char c = 'd'; codes::Crc16TextUpper(codes::Crc16(data.data(), data.size(), 0)) ==
                     codes::Crc16Text(codes::Crc16(data.data(), data.size(), 0));
       ++c) {
    data += c;
  }
  uint16_t crc = codes::Crc16(data.data(), data.size(), 0);
  std::string n = std::to_string(data.size());
  const std::pair<std::string, std::string> cases[] = {
      {"--corrupt-upload-crc", "200 BEGIN " + n + "\r\n" + data + "250 END " +
                                   codes::Crc16TextUpper(static_cast<uint16_t>(crc + 1))},
      {"--corrupt-upload-length", "200 BEGIN " + std::to_string(data.size() + 1) + "\r\n" + data +
                                      "250 END " + codes::Crc16TextUpper(crc)},
      {"--lowercase-upload-crc",
       "200 BEGIN " + n + "\r\n" + data + "250 END " + codes::Crc16Text(crc)},
  };
  for (const auto& [option, expected] : cases) {
    SCOPED_TRACE(option);
    OwnTerminal own;
    own.sandbox.WriteFile(own.sandbox.terminalDir() + "/u.dta", data);
    ASSERT_TRUE(StartOwn({option}, &own));
    Client client(own.terminal.port());
    client.Line();
    client.Send(FileCommand("UPLOADFILE", "u.dta") + "\r\n");
    EXPECT_EQ(client.Read(expected.size()), expected);
    EXPECT_EQ(client.ReadOnce(100), "");
  }
}

TEST_F(SimTest, UploadSegmentsArriveApart) {
  Start({"--upload-segment", "5", "--upload-pause-ms", "100"});
  sandbox_.WriteFile(StorePath("s.dta"), "0123456789");
  auto client = LoggedIn();
  client->Send(FileCommand("UPLOADFILE", "s.dta") + "\r\n");
  std::string expected = "200 BEGIN 10\r\n0123456789250 END " +
                         codes::Crc16TextUpper(codes::Crc16("0123456789", 10, 0));
  std::string first = client->ReadOnce(10000);
  EXPECT_EQ(first, "200 B");
  EXPECT_EQ(first + client->Read(expected.size() - first.size()), expected);
}

TEST_F(SimTest, AnUploadAtARateRepeatsItsFileToTheAnnouncedLength) {
  // 25 data bytes announced of a 10-byte file, at 50 bytes a second in pieces
  // of 5: the header at once, the 37 bytes behind it over 0.7 s.
  Start({"--upload-announce", "25", "--upload-rate", "50"});
  sandbox_.WriteFile(StorePath("s.dta"), "0123456789");
  auto client = LoggedIn();
  const std::string data = "0123456789012345678901234";
  std::string expected = "200 BEGIN 25\r\n" + data + "250 END " +
                         codes::Crc16TextUpper(codes::Crc16(data.data(), data.size(), 0));
  auto started = std::chrono::steady_clock::now();
  client->Send(FileCommand("UPLOADFILE", "s.dta") + "\r\n");
  EXPECT_EQ(client->Read(expected.size()), expected);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(seconds, 0.65);
  EXPECT_LT(seconds, 5.0);
}

TEST_F(SimTest, FaultsReplaceTheRepliesOfTheirStep) {
  struct Case {
    std::vector<std::string> options;
    std::string reply;  // what step 2 (the reply to PASS) brings
    bool closes;
    bool resets;
  };
  const Case cases[] = {
      {{"--reply-at", "2:abc"}, "abc scripted\r\n", false, false},
      {{"--reply-at", "2:000"}, "000 scripted\r\n", false, false},
      {{"--raw-reply-at", "2:23\\x00\\r\\nx"}, std::string("23\0\r\nx", 6), false, false},
      {{"--oversized-at", "2:100000"}, std::string(100000, 'X'), false, false},
      {{"--close-at", "2"}, "", true, false},
      {{"--reset-at", "2"}, "", true, true},
      {{"--silent-at", "2"}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    OwnTerminal own;
    ASSERT_TRUE(StartOwn(c.options, &own));
    // Faults apply on every connection.
    for (int connection = 0; connection < 2; ++connection) {
      Client client(own.terminal.port());
      EXPECT_EQ(client.Line(), "200 zubrinox-terminal ready\r\n");
      EXPECT_EQ(client.Command("USER u"), "331 user accepted\r\n");
      client.Send("PASS p\r\n");
      if (c.closes) {
        bool reset = false;
        EXPECT_TRUE(client.ClosedByPeer(&reset));
        EXPECT_EQ(reset, c.resets);
      } else if (c.reply.empty()) {
        EXPECT_EQ(client.ReadOnce(300), "");
      } else {
        EXPECT_EQ(client.Read(c.reply.size()), c.reply);
        // The session goes on with the next step.
        EXPECT_EQ(client.Command("NOOP"), "500 unknown command\r\n");
      }
    }
  }
}

TEST_F(SimTest, ScriptedBeginReplyReadsNoData) {
  Start({"--reply-at", "1:200", "--reply-at=3:451"});
  auto client = std::make_unique<Client>(terminal_.port());
  client->Line();
  EXPECT_EQ(client->Command(BeginCommand("x.dta", "data")), "200 scripted\r\n");
  // The next line is read as a command, not as file data.
  EXPECT_EQ(client->Command("USER u"), "331 user accepted\r\n");
  EXPECT_EQ(client->Command(BeginCommand("x.dta", "data")), "451 scripted\r\n");
  EXPECT_EQ(client->Command("PASS p"), "230 logged in\r\n");
  EXPECT_EQ(Sandbox::List(sandbox_.terminalDir()), std::vector<std::string>{});
}

// Upload data and the framing around it, for the reply variants below.
const std::string kUploadCommand = FileCommand("UPLOADFILE", "u.dta");
const std::string kUploadTrailer = "250 END " + codes::Crc16TextUpper(codes::Crc16("abc", 3, 0));

TEST_F(SimTest, ReplyVariantsPutTheirExactBytesOnTheWire) {
  struct Case {
    std::vector<std::string> options;
    std::string command;  // step 2
    std::string reply;
  };
  const Case cases[] = {
      {{"--no-line-end-at", "2"}, "PASS p", "230 logged in"},
      {{"--reply-at", "2:451", "--no-line-end-at", "2"}, "PASS p", "451 scripted"},
      {{"--no-line-end-at", "2"}, kUploadCommand, "200 BEGIN 3abc" + kUploadTrailer},
      {{"--trailer-suffix", "\\r\\n"},
       kUploadCommand,
       "200 BEGIN 3\r\nabc" + kUploadTrailer + "\r\n"},
      {{"--trailer-suffix", "\\r\\nxyz", "--upload-segment", "4"},
       kUploadCommand,
       "200 BEGIN 3\r\nabc" + kUploadTrailer + "\r\nxyz"},
      {{"--upload-length-blanks", "0:1"}, kUploadCommand, "200 BEGIN 3 \r\nabc" + kUploadTrailer},
      {{"--upload-length-blanks", "2:0"}, kUploadCommand, "200 BEGIN   3\r\nabc" + kUploadTrailer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1] + " " + c.command.substr(0, 6));
    OwnTerminal own;
    ASSERT_NO_FATAL_FAILURE(SendAsStepTwo(c.options, c.command, &own));
    Client& client = *own.client;
    EXPECT_EQ(client.Read(c.reply.size()), c.reply);
    EXPECT_EQ(client.ReadOnce(100), "");
    // The session goes on with the next step.
    EXPECT_EQ(client.Command("NOOP"), "500 unknown command\r\n");
  }
}

TEST_F(SimTest, PacedRepliesArriveInTheirPieces) {
  struct Case {
    std::vector<std::string> options;
    std::string command;  // step 2
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {{"--pieces-at", "2:300:3,10"}, "PASS p", {"230", " logged", " in\r\n"}},
      // A cut beyond the reply's end is never reached.
      {{"--pieces-at", "2:300:3,100"}, "PASS p", {"230", " logged in\r\n"}},
      {{"--reply-at", "2:451", "--pieces-at", "2:300:2"}, "PASS p", {"45", "1 scripted\r\n"}},
      // The upload stream cut between its data and its trailer.
      {{"--pieces-at", "2:300:16"}, kUploadCommand, {"200 BEGIN 3\r\nabc", kUploadTrailer}},
      {{"--raw-reply-at", "2:ab\\r\\n", "--drip-at", "2:300"}, "PASS p", {"a", "b", "\r", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    OwnTerminal own;
    ASSERT_NO_FATAL_FAILURE(SendAsStepTwo(c.options, c.command, &own));
    Client& client = *own.client;
    // Each read takes what has arrived: exactly one piece, as the next one
    // is still being held back.
    for (const std::string& piece : c.pieces) EXPECT_EQ(client.ReadOnce(10000), piece);
    EXPECT_EQ(client.Command("NOOP"), "500 unknown command\r\n");
  }
}

TEST_F(SimTest, CommandsSentDuringADripAreAnsweredInOrder) {
  Start({"--drip-at", "1:20"});
  Client client(terminal_.port());
  EXPECT_EQ(client.Line(), "200 zubrinox-terminal ready\r\n");
  client.Send("USER u\r\n");
  std::string replies = client.ReadOnce(10000);
  EXPECT_EQ(replies, "3");
  // Two commands in one segment while the reply still drips.
  client.Send("PASS p\r\nNOOP\r\n");
  const std::string expected = "331 user accepted\r\n230 logged in\r\n500 unknown command\r\n";
  replies += client.Read(expected.size() - replies.size());
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(client.ReadOnce(100), "");
  ASSERT_EQ(terminal_.Stop(), 0);
  EXPECT_EQ(terminal_.Commands(), (std::vector<std::string>{"USER u", "PASS p", "NOOP"}));
}

TEST_F(SimTest, ADripEndsWhenThePeerLeavesOrAStopComes) {
  // A reply that would take minutes to drip.
  Start({"--raw-reply-at", "1:331 " + std::string(1000, 'x') + "\\r\\n", "--drip-at", "1:200"});
  {
    Client client(terminal_.port());
    client.Line();
    client.Send("USER u\r\n");
    EXPECT_EQ(client.ReadOnce(10000), "3");
  }
  // The simulator notices that the peer has gone and takes the next one.
  Client next(terminal_.port());
  EXPECT_EQ(next.Line(), "200 zubrinox-terminal ready\r\n");
  next.Send("USER u\r\n");
  EXPECT_EQ(next.ReadOnce(10000), "3");
  EXPECT_EQ(terminal_.Stop(), 0);
  int gone = 0;
  int stopped = 0;
  for (const std::string& line : terminal_.LogLines()) {
    if (!line.starts_with("check send: connection ended after ")) continue;
    gone += line.ends_with(" bytes of step 1") ? 1 : 0;
    stopped += line.ends_with(" bytes of step 1 (stop requested)") ? 1 : 0;
  }
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(stopped, 1);
}

TEST_F(SimTest, CommandLineErrorsExitWithStatus2) {
  const std::string bad = sandbox_.root() + "/bad.trace";
  sandbox_.WriteFile(bad, "zubrinox-trace 1\r\nconnection 1\n0 term end\n0 term \"x\"\n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dir", sandbox_.terminalDir(), "--port", "abc"},
       "zubrinox-terminal: --port: bad port 'abc' (0 to 65535)\n"},
      {{"--port", "1"}, "zubrinox-terminal: --dir DIR is required (see --help)\n"},
      {{"--dir", sandbox_.root() + "/none", "--port", "0"},
       "zubrinox-terminal: --dir: '" + sandbox_.root() + "/none' is not a writable directory\n"},
      {{"--dir", sandbox_.terminalDir(), "--listen", "localhost"},
       "zubrinox-terminal: --listen: 'localhost' is not a dotted IPv4 address\n"},
      // A trace is read before anything listens.
      {{"--replay", sandbox_.root() + "/none.trace"},
       "zubrinox-terminal: --replay: " + sandbox_.root() +
           "/none.trace: No such file or directory\n"},
      {{"--replay", sandbox_.root()},
       "zubrinox-terminal: --replay: " + sandbox_.root() +
           ": keine normale Datei, sondern ein Verzeichnis\n"},
      {{"--replay", bad},
       "zubrinox-terminal: --replay: " + bad + " line 4: term event after its end on line 3\n"},
      // A relay started again never writes over an earlier recording.
      {{"--relay", "127.0.0.1", "--record", bad, "--listen", e2e::AddressForTest(), "--port", "0"},
       "zubrinox-terminal: --record: cannot create '" + bad + "': File exists\n"},
  };
  for (const auto& [args, message] : cases) {
    e2e::RunResult run;
    e2e::RunProgram(e2e::BuildDir() + "/zubrinox-terminal", args, "", {}, 10000, &run);
    EXPECT_EQ(run.exitCode, 2) << message;
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(run.out, "");
  }
  e2e::RunResult help;
  e2e::RunProgram(e2e::BuildDir() + "/zubrinox-terminal", {"--help"}, "", {}, 10000, &help);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: zubrinox-terminal [--listen ADDR]", 0), 0u) << help.out;
}

TEST_F(SimTest, OnceServesOneConnectionThenExits) {
  Start({"--once"});
  {
    Client client(terminal_.port());
    EXPECT_EQ(client.Line(), "200 zubrinox-terminal ready\r\n");
  }
  EXPECT_EQ(terminal_.WaitForExit(10000), 0);
}

}  // namespace
