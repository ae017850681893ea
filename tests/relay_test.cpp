// The relay between the real tool and the terminal simulator (standing in
// for a real terminal): transfers go through it as they go directly, and
// its trace holds what each side sent, piece by piece, with the login masked
// and the payload kept as asked; resets and hang-ups are passed on and
// recorded. A bare client and a bare terminal show the relay's handling of
// pieces, ends and resets on their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/checks.h"
#include "tests/e2e_harness.h"
#include "util/text.h"

namespace {

using e2e::AsServerText;
using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";

// One item of a trace line: bytes, "{login}" or "{data N}".
struct Item {
  enum class Kind { kBytes, kLogin, kData };
  Kind kind;
  std::string bytes;
  int64_t count = 0;
};

// One event line of a trace.
struct Event {
  int64_t ms = 0;
  std::string side;
  // "bytes", "end" or "reset".
  std::string what;
  std::vector<Item> items;
  // The line as written.
  std::string line;
};

struct Trace {
  Lines header;
  // Per connection: its "connection" line and its events.
  std::vector<std::pair<std::string, std::vector<Event>>> connections;
  Lines comments;
  // Lines that are none of the above.
  Lines unreadable;
};

// Reads one quoted string at text[*at] (the opening quote) into *bytes;
// false for a malformed one.
bool ReadQuoted(const std::string& text, size_t* at, std::string* bytes) {
  static const std::map<char, char> kEscapes = {{'\\', '\\'}, {'"', '"'},  {'r', '\r'},
                                                {'n', '\n'},  {'t', '\t'}, {'0', '\0'}};
  size_t i = *at + 1;
  while (i < text.size() && text[i] != '"') {
    char c = text[i++];
    if (c != '\\') {
      bytes->push_back(c);
      continue;
    }
    if (i >= text.size()) return false;
    char e = text[i++];
    if (e == 'x') {
      if (i + 2 > text.size()) return false;
      bytes->push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
      i += 2;
    } else if (kEscapes.count(e) != 0) {
      bytes->push_back(kEscapes.at(e));
    } else {
      return false;
    }
  }
  if (i >= text.size()) return false;
  *at = i + 1;
  return true;
}

// Reads an event line; false when it is none.
bool ReadEvent(const std::string& line, Event* event) {
  // No std::regex here: a piece's line can be long.
  size_t digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || line.compare(digits, 1, " ") != 0) {
    return false;
  }
  event->ms = std::stoll(line.substr(0, digits));
  event->side = line.substr(digits + 1, 4);
  if ((event->side != "term" && event->side != "tool") || line.compare(digits + 5, 1, " ") != 0) {
    return false;
  }
  event->line = line;
  std::string rest = line.substr(digits + 6);
  if (rest == "end" || rest == "reset") {
    event->what = rest;
    return true;
  }
  event->what = "bytes";
  size_t at = 0;
  while (at < rest.size()) {
    size_t close = rest.find('}', at);
    if (rest[at] == '"') {
      Item item{Item::Kind::kBytes, {}, 0};
      if (!ReadQuoted(rest, &at, &item.bytes)) return false;
      event->items.push_back(item);
    } else if (rest.compare(at, 7, "{login}") == 0) {
      event->items.push_back({Item::Kind::kLogin, {}, 0});
      at += 7;
    } else if (rest.compare(at, 6, "{data ") == 0 && close != std::string::npos) {
      event->items.push_back(
          {Item::Kind::kData, {}, std::stoll(rest.substr(at + 6, close - at - 6))});
      at = close + 1;
    } else {
      return false;
    }
    if (at < rest.size() && rest[at++] != ' ') return false;
  }
  return true;
}

Trace ReadTrace(const std::string& path) {
  Trace trace;
  std::istringstream in(util::FileBytes(path));
  for (std::string line; std::getline(in, line);) {
    Event event;
    if (trace.connections.empty() && trace.header.size() < 5) {
      trace.header.push_back(line);
    } else if (line.starts_with("connection ")) {
      trace.connections.push_back({line, {}});
    } else if (line.starts_with("#")) {
      trace.comments.push_back(line);
    } else if (!trace.connections.empty() && ReadEvent(line, &event)) {
      trace.connections.back().second.push_back(event);
    } else {
      trace.unreadable.push_back(line);
    }
  }
  return trace;
}

// What one side sent on a connection, as the trace shows it: bytes as they
// are, "{login}" for masked login text, "{data N}" for each run of payload
// left out (counted across lines).
std::string Stream(const std::vector<Event>& events, const std::string& side) {
  std::string stream;
  int64_t data = 0;
  auto flush = [&] {
    if (data > 0) stream += "{data " + std::to_string(data) + "}";
    data = 0;
  };
  for (const Event& event : events) {
    if (event.side != side || event.what != "bytes") continue;
    for (const Item& item : event.items) {
      if (item.kind == Item::Kind::kData) {
        data += item.count;
        continue;
      }
      flush();
      stream += item.kind == Item::Kind::kLogin ? "{login}" : item.bytes;
    }
  }
  flush();
  return stream;
}

// The pieces a side sent, in order: each line's bytes.
Lines Pieces(const std::vector<Event>& events, const std::string& side) {
  Lines pieces;
  for (const Event& event : events) {
    if (event.side != side || event.what != "bytes") continue;
    std::string bytes;
    for (const Item& item : event.items) bytes += item.bytes;
    pieces.push_back(bytes);
  }
  return pieces;
}

// The end and reset events of a connection, as "<side> <end|reset>".
Lines Ends(const std::vector<Event>& events) {
  Lines ends;
  for (const Event& event : events) {
    if (event.what != "bytes") ends.push_back(event.side + " " + event.what);
  }
  return ends;
}

// How a trace keeps the payload.
struct Keep {
  bool login = false;
  // -1: whole; else the first `head` bytes.
  int64_t head = -1;
};

std::string Payload(const std::string& data, const Keep& keep) {
  if (keep.head < 0 || static_cast<size_t>(keep.head) >= data.size()) return data;
  return data.substr(0, static_cast<size_t>(keep.head)) + "{data " +
         std::to_string(data.size() - static_cast<size_t>(keep.head)) + "}";
}

// The tool's stream for the commands the simulator received, each
// DOWNLOADFILE BEGIN followed by its file's data.
std::string ToolStream(const Lines& commands, const std::map<std::string, std::string>& files,
                       const Keep& keep) {
  static const std::regex kBegin(R"re(DOWNLOADFILE BEGIN TYP=1 "([^"]*)" .*)re");
  std::string stream;
  for (const std::string& command : commands) {
    bool login = command.starts_with("USER ") || command.starts_with("PASS ");
    stream += login && !keep.login ? command.substr(0, 5) + "{login}" : command;
    stream += "\r\n";
    std::smatch begin;
    if (std::regex_match(command, begin, kBegin)) stream += Payload(files.at(begin[1]), keep);
  }
  return stream;
}

const std::string kGreeting = "200 zubrinox-terminal ready\r\n";
const std::string kLoggedIn = "331 user accepted\r\n230 logged in\r\n";

std::string DownloadReplies(const std::string& name, size_t size) {
  return "200 send " + std::to_string(size) + " bytes\r\n250 Datei " + name + " gespeichert\r\n";
}

std::string UploadStream(const std::string& data, const Keep& keep,
                         const std::string& suffix = "") {
  return "200 BEGIN " + std::to_string(data.size()) + "\r\n" + Payload(data, keep) + "250 END " +
         sim::Crc16Hex(sim::Crc16(data, 0), true) + suffix;
}

// A scene whose tool reaches the simulator through the relay: the simulator
// on the scene's address, the relay on another, both at port 5010.
class RelayScene {
 public:
  explicit RelayScene(int firstAttempt = 0) : scene_(firstAttempt), firstAttempt_(firstAttempt) {}

  e2e::Scene& scene() { return scene_; }
  Sandbox& box() { return scene_.sandbox(); }
  e2e::Terminal& relay() { return relay_; }
  const std::string& address() const { return address_; }
  std::string tracePath() { return scene_.sandbox().root() + "/dialogue.trace"; }

  // Starts the simulator with terminalOptions and the relay to it with
  // relayOptions.
  ::testing::AssertionResult Ready(const Lines& terminalOptions, const Lines& relayOptions) {
    ::testing::AssertionResult ready = scene_.Ready(terminalOptions);
    if (!ready) return ready;
    std::string error;
    for (int attempt = firstAttempt_ + 100; attempt < firstAttempt_ + 108; ++attempt) {
      address_ = e2e::AddressForTest(attempt);
      Lines options = {"--relay", scene_.address(), "--record", tracePath()};
      options.insert(options.end(), relayOptions.begin(), relayOptions.end());
      if (relay_.Start(address_, 5010, "", box().root() + "/relay.log", options, &error) == 0) {
        return ::testing::AssertionSuccess();
      }
      if (error.find("Address already in use") == std::string::npos) break;
    }
    return ::testing::AssertionFailure() << error;
  }

  // The audit row of a run through the relay: the tool names its address.
  std::string AuditRow(const std::string& user, const std::string& type, const std::string& file,
                       const std::string& result) const {
    return user + "|" + type + "|" + file + "|" + address_ + "|" + result;
  }

  // Checks the trace's header for the policy given.
  void ExpectHeader(const Trace& trace, const std::string& login, const std::string& data) {
    ASSERT_EQ(trace.header.size(), 5u);
    EXPECT_EQ(trace.header[0], "zubrinox-trace 1");
    EXPECT_TRUE(std::regex_match(trace.header[1],
                                 std::regex("date 20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5]"
                                            "[0-9]:[0-6][0-9]Z")))
        << trace.header[1];
    EXPECT_EQ(trace.header[2], "relay " + scene_.address() + ":5010");
    EXPECT_EQ(trace.header[3], "login " + login);
    EXPECT_EQ(trace.header[4], "data " + data);
  }

 private:
  e2e::Scene scene_;
  e2e::Terminal relay_;
  int firstAttempt_ = 0;
  std::string address_;
};

// Checks what holds for every trace of a connection: readable lines only,
// times that never go back.
void ExpectWellFormed(const Trace& trace) {
  EXPECT_EQ(trace.unreadable, Lines{});
  for (const auto& [start, events] : trace.connections) {
    EXPECT_TRUE(
        std::regex_match(start, std::regex(R"(connection [0-9]+ from 127\.[0-9.]+:[0-9]+)")))
        << start;
    for (size_t i = 1; i < events.size(); ++i) {
      EXPECT_LE(events[i - 1].ms, events[i].ms) << events[i].line;
    }
  }
}

// Transfers through the relay end as they end directly: result line,
// status, files and audit row; the trace holds both sides' bytes, each piece
// on a line of its own, the login masked and the payload whole.
TEST(RelayTest, TransfersGoThroughAsDirectlyAndAreRecorded) {
  const std::string big = e2e::AwkwardBytes(300000);
  const std::string small = "Leser 1\r\nLeser 2\r\n";
  const std::string upload = e2e::AwkwardBytes(600);
  const size_t uploadEnd = std::string("200 BEGIN 600\r\n").size() + upload.size() + 12;
  struct Case {
    const char* title;
    std::string type;
    Lines terminalOptions;
    // The download's data (DNL; DNLA sends two files of its own).
    std::string data;
    // The terminal's whole stream, when it differs from the usual one.
    std::string term;
    // Terminal pieces that must come as lines of their own, in this order,
    // pauseMs apart.
    Lines pieces;
    int pauseMs = 0;
  };
  const Case cases[] = {
      {"DNL", "DNL", {}, big, "", {}},
      {"DNLA", "DNLA", {}, "", "", {}},
      {"UPL with delete", "UPL", {}, "", "", {}},
      {"no reply with a line end",
       "DNL",
       {"--no-line-end-at", "0", "--no-line-end-at", "1", "--no-line-end-at", "2",
        "--no-line-end-at", "3", "--no-line-end-at", "4"},
       small,
       "200 zubrinox-terminal ready331 user accepted230 logged in200 send 18 bytes"
       "250 Datei Leser.dta gespeichert",
       {}},
      {"greeting in pieces",
       "DNL",
       {"--pieces-at", "0:100:1,2,10"},
       small,
       "",
       {"2", "0", "0 zubrin", "ox-terminal ready\r\n"},
       100},
      {"end reply split after its code",
       "DNL",
       {"--pieces-at", "4:250:3,12"},
       small,
       "",
       {"250", " Datei Le", "ser.dta gespeichert\r\n"},
       250},
      {"CR LF after the upload trailer, late",
       "UPL",
       {"--trailer-suffix", "\\r\\n", "--pieces-at", "3:150:" + std::to_string(uploadEnd)},
       "",
       kGreeting + kLoggedIn + UploadStream(upload, {}, "\r\n") + "200 Datei U.dta geloescht\r\n",
       {UploadStream(upload, {}), "\r\n"},
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RelayScene relay;
    ASSERT_TRUE(relay.Ready(c.terminalOptions, {"--once"}));
    Sandbox& box = relay.box();
    e2e::Scene& scene = relay.scene();
    std::map<std::string, std::string> files;
    RunResult run;
    std::string term = c.term;
    std::string row;
    if (c.type == "DNL") {
      box.WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), c.data);
      run = scene.RunTool({"DNL", relay.address(), kServerDir + "Leser.dta", "Leser.dta"});
      files = {{"Leser.dta", c.data}};
      EXPECT_EQ(run.out, "250 Datei Leser.dta gespeichert\n");
      row = relay.AuditRow("KELDRONAdmin", "DNL", kServerDir + "Leser.dta",
                           "250 Datei Leser.dta gespeichert");
      if (term.empty()) term = kGreeting + kLoggedIn + DownloadReplies("Leser.dta", c.data.size());
    } else if (c.type == "DNLA") {
      files = {{"A.dta", e2e::AwkwardBytes(5000)}, {"B.dta", big.substr(0, 70000)}};
      box.WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), "A.dta\nB.dta\n");
      for (const auto& [name, data] : files) box.WriteFile(scene.WorkPath(kServerDir + name), data);
      run = scene.RunTool({"DNLA", relay.address(), kServerDir, "xxx"});
      EXPECT_EQ(run.out, "250 Datei B.dta gespeichert\n");
      row = relay.AuditRow("KELDRONAdmin", "DNLA", kServerDir + "Alle Dta-Dateien",
                           "250 Datei B.dta gespeichert");
      term =
          kGreeting + kLoggedIn + DownloadReplies("A.dta", 5000) + DownloadReplies("B.dta", 70000);
    } else {
      box.WriteFile(scene.TerminalPath("U.dta"), upload);
      run = scene.RunTool({"UPL", relay.address(), "U.dta", "Upload\\U.dta", "1"});
      EXPECT_EQ(run.out, "Datei \"Upload\\U.dta\" erfolgreich gespeichert\n");
      row = relay.AuditRow("Upload", "UPL", "U.dta",
                           "Datei \"Upload\\U.dta\" erfolgreich gespeichert");
      EXPECT_TRUE(
          e2e::SameBytes(Sandbox::ReadFile(scene.WorkPath("Upload/U.dta")), AsServerText(upload)));
      EXPECT_FALSE(Sandbox::Exists(scene.TerminalPath("U.dta")));
      if (term.empty()) {
        term = kGreeting + kLoggedIn + UploadStream(upload, {}) + "200 Datei U.dta geloescht\r\n";
      }
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scene.AuditRows(), Lines{row});
    for (const auto& [name, data] : files) {
      EXPECT_TRUE(e2e::SameBytes(Sandbox::ReadFile(scene.TerminalPath(name)), data)) << name;
    }
    // --once: the relay ends with the connection.
    EXPECT_EQ(relay.relay().WaitForExit(10000), 0);

    Trace trace = ReadTrace(relay.tracePath());
    ExpectWellFormed(trace);
    relay.ExpectHeader(trace, "masked", "whole");
    ASSERT_EQ(trace.connections.size(), 1u);
    const std::vector<Event>& events = trace.connections[0].second;
    EXPECT_EQ(Stream(events, "term"), term);
    EXPECT_TRUE(Stream(events, "tool") == ToolStream(scene.terminal().Commands(), files, {}));
    auto user = std::find_if(events.begin(), events.end(),
                             [](const Event& event) { return event.side == "tool"; });
    ASSERT_NE(user, events.end());
    EXPECT_EQ(user->line.substr(user->line.find(' ')), " tool \"USER \" {login} \"\\r\\n\"");
    EXPECT_EQ(Ends(events), (Lines{"tool end", "term end"}));
    if (!c.pieces.empty()) {
      // The pieces came one after the other, each on its own line and
      // pauseMs after the one before. What the terminal sends next at once
      // may come with the last piece when the relay reads late.
      std::vector<const Event*> termLines;
      for (const Event& event : events) {
        if (event.side == "term" && event.what == "bytes") termLines.push_back(&event);
      }
      Lines pieces = Pieces(events, "term");
      size_t first = std::find(pieces.begin(), pieces.end(), c.pieces[0]) - pieces.begin();
      ASSERT_LE(first + c.pieces.size(), pieces.size()) << ::testing::PrintToString(pieces);
      for (size_t k = 0; k < c.pieces.size(); ++k) {
        const std::string& piece = pieces[first + k];
        if (k + 1 < c.pieces.size()) {
          EXPECT_EQ(piece, c.pieces[k]);
        } else {
          EXPECT_TRUE(piece.starts_with(c.pieces[k])) << piece;
        }
        if (k > 0) {
          EXPECT_GE(termLines[first + k]->ms - termLines[first + k - 1]->ms, c.pauseMs - 10)
              << "piece " << k;
        }
      }
    }
  }
}

// What the trace keeps of the login and the payload, by option.
TEST(RelayTest, KeepsLoginAndPayloadAsAsked) {
  const std::string download = e2e::AwkwardBytes(5000);
  const std::string upload = e2e::AwkwardBytes(600);
  struct Case {
    Lines relayOptions;
    std::string type;
    std::string login;
    std::string data;
    Keep keep;
  };
  const Case cases[] = {
      {{"--record-data=none"}, "DNL", "masked", "none", {false, 0}},
      {{"--record-data", "head:100"}, "DNL", "masked", "head:100", {false, 100}},
      {{"--record-login", "--record-data=head:10000"},
       "DNL",
       "recorded",
       "head:10000",
       {true, 10000}},
      // The head counts for each file anew.
      {{"--record-data=head:100"}, "DNLA", "masked", "head:100", {false, 100}},
      {{"--record-data=none", "--record-login"}, "UPL", "recorded", "none", {true, 0}},
      {{"--record-data=head:1"}, "UPL", "masked", "head:1", {false, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.relayOptions) + " " + c.type);
    RelayScene relay;
    Lines options = c.relayOptions;
    options.push_back("--once");
    ASSERT_TRUE(relay.Ready({}, options));
    e2e::Scene& scene = relay.scene();
    std::string term;
    std::map<std::string, std::string> files;
    RunResult run;
    if (c.type == "DNL") {
      files = {{"Leser.dta", download}};
      relay.box().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), download);
      run = scene.RunTool({"DNL", relay.address(), kServerDir + "Leser.dta", "Leser.dta"});
      term = kGreeting + kLoggedIn + DownloadReplies("Leser.dta", download.size());
    } else if (c.type == "DNLA") {
      files = {{"A.dta", download}, {"B.dta", upload}};
      relay.box().WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), "A.dta\nB.dta\n");
      for (const auto& [name, data] : files) {
        relay.box().WriteFile(scene.WorkPath(kServerDir + name), data);
      }
      run = scene.RunTool({"DNLA", relay.address(), kServerDir, "xxx"});
      term = kGreeting + kLoggedIn + DownloadReplies("A.dta", download.size()) +
             DownloadReplies("B.dta", upload.size());
    } else {
      relay.box().WriteFile(scene.TerminalPath("U.dta"), upload);
      run = scene.RunTool({"UPL", relay.address(), "U.dta", "Upload\\U.dta", "1"});
      term = kGreeting + kLoggedIn + UploadStream(upload, c.keep) + "200 Datei U.dta geloescht\r\n";
    }
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(relay.relay().WaitForExit(10000), 0);
    Trace trace = ReadTrace(relay.tracePath());
    ExpectWellFormed(trace);
    relay.ExpectHeader(trace, c.login, c.data);
    ASSERT_EQ(trace.connections.size(), 1u);
    const std::vector<Event>& events = trace.connections[0].second;
    EXPECT_TRUE(Stream(events, "term") == term);
    std::string tool = Stream(events, "tool");
    EXPECT_EQ(tool, ToolStream(scene.terminal().Commands(), files, c.keep));
    // A recorded login is the one the terminal received.
    EXPECT_EQ(tool.starts_with("USER " + scene.terminal().Commands()[0].substr(5) + "\r\n"),
              c.keep.login);
  }
}

// The terminal's resets and hang-ups reach the tool through the relay as
// they would directly (a reset as a reset), and the trace records them.
TEST(RelayTest, PassesTerminalFaultsOnAndRecordsThem) {
  const std::string reset =
      "Fehler Socket-Read! Error: 10054|Write Error: 10054Fehler Socket-Write! Error: 10054";
  const std::string readTimeout = "Fehler Socket-Read! Error: 10035";
  const std::string cutDownload =
      "Fehler Socket-Read! Error: 100(35|54)|Write Error: 10054Fehler Socket-Write! Error: 10054";
  const std::string upload = e2e::AwkwardBytes(600);
  const std::string inUpload = std::to_string(std::string("200 BEGIN 600\r\n").size() + 300);
  struct Row {
    std::string title;
    std::string type;
    Lines options;
    // The result line as a pattern.
    std::string out;
    // The trace's end and reset events, each a pattern.
    Lines ends;
    bool silent = false;
  };
  const Row rows[] = {
      {"reset at the greeting",
       "DNL",
       {"--reset-at", "0"},
       "Fehler Socket-Open! Error: 10054|" + reset,
       {"term reset"}},
      {"reset at BEGIN", "DNL", {"--reset-at", "3"}, reset, {"term reset"}},
      {"reset at DELETEFILE", "UPL", {"--reset-at", "4"}, reset, {"term reset"}},
      {"reset in the download data",
       "DNL",
       {"--data-fault-at", "3:reset:100000"},
       cutDownload,
       {"term reset"}},
      {"reset in the upload data",
       "UPL",
       {"--data-fault-at", "3:reset:" + inUpload},
       reset,
       {"term reset"}},
      {"close at PASS", "DNL", {"--close-at", "2"}, readTimeout, {"term end", "tool end"}},
      {"close at END", "DNL", {"--close-at", "4"}, readTimeout, {"term end", "tool end"}},
      {"close in the upload data",
       "UPL",
       {"--data-fault-at", "3:close:" + inUpload},
       readTimeout,
       {"term end", "tool end"}},
      // A terminal that closes with the tool's data unread resets; were its
      // buffer empty, the reset would meet the relay's next write, after
      // the terminal's end.
      {"close in the download data",
       "DNL",
       {"--data-fault-at", "3:close:100000"},
       cutDownload,
       {"term (end|reset)"}},
      {"silent greeting", "DNL", {"--silent-at", "0"}, readTimeout, {"tool end", "term end"}, true},
  };
  const std::string big = e2e::AwkwardBytes(300000);
  auto runRow = [&](const Row& row, int attempt) {
    SCOPED_TRACE(row.title);
    RelayScene relay(attempt);
    ASSERT_TRUE(relay.Ready(row.options, {"--once"}));
    e2e::Scene& scene = relay.scene();
    RunResult run;
    std::string user, file;
    if (row.type == "DNL") {
      relay.box().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), big);
      run = scene.RunTool({"DNL", relay.address(), kServerDir + "Leser.dta", "Leser.dta"});
      user = "KELDRONAdmin";
      file = kServerDir + "Leser.dta";
    } else {
      relay.box().WriteFile(scene.TerminalPath("U.dta"), upload);
      run = scene.RunTool({"UPL", relay.address(), "U.dta", "Upload\\U.dta", "1"});
      user = "Upload";
      file = "U.dta";
    }
    ASSERT_TRUE(std::regex_match(run.out, std::regex("(?:" + row.out + ")\n"))) << run.out;
    std::smatch number;
    ASSERT_TRUE(std::regex_search(run.out, number, std::regex("Error: ([0-9]+)\n$")));
    EXPECT_EQ(run.exitCode, std::stoi(number[1]) & 0xFF);
    std::string line = std::regex_replace(run.out.substr(0, run.out.size() - 1),
                                          std::regex("^Write Error: [0-9]+"), "");
    EXPECT_EQ(scene.AuditRows(), Lines{relay.AuditRow(user, row.type, file, line)});
    EXPECT_EQ(relay.relay().WaitForExit(10000), 0);
    Trace trace = ReadTrace(relay.tracePath());
    ExpectWellFormed(trace);
    ASSERT_EQ(trace.connections.size(), 1u);
    Lines ends = Ends(trace.connections[0].second);
    ASSERT_EQ(ends.size(), row.ends.size()) << ::testing::PrintToString(ends);
    for (size_t i = 0; i < ends.size(); ++i) {
      EXPECT_TRUE(std::regex_match(ends[i], std::regex(row.ends[i]))) << ends[i];
    }
    // Nothing of a side follows its end or reset.
    std::map<std::string, bool> ended;
    for (const Event& event : trace.connections[0].second) {
      EXPECT_FALSE(ended[event.side]) << event.line;
      if (event.what != "bytes") ended[event.side] = true;
    }
  };
  // The silent row waits out the tool's 30 s beside the others.
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i = next++; i < std::size(rows); i = next++) runRow(rows[i], w * 8 + 16);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// A socket owned by a test; closed on destruction.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

  void Send(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes are in, the peer ends or fails, or 10 s pass;
  // *status is 0 while open, "end" or the read's error text.
  std::string Read(size_t count, std::string* status) const {
    std::string data;
    *status = "";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - data.size()), 0);
      if (n <= 0) {
        *status = n == 0 ? "end" : std::strerror(errno);
        break;
      }
      data.append(chunk, static_cast<size_t>(n));
    }
    return data;
  }
  // Closes with a reset.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
  return endpoint;
}

int Connected(const std::string& address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in peer = Endpoint(address, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
  }
  return fd;
}

int Accepted(int listener) {
  pollfd entry{listener, POLLIN, 0};
  if (::poll(&entry, 1, 10000) != 1) {
    ADD_FAILURE() << "no connection to the terminal";
    return -1;
  }
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A bare client and a bare terminal around the relay: pieces keep their
// cut, an end is passed on as an end (the other direction goes on), a reset
// from either side as a reset; the relay takes connection after connection
// until it is stopped, which closes the connection it serves.
TEST(RelayTest, PassesPiecesEndsAndResetsOnAsTheyCame) {
  Sandbox box;
  const std::string termAddress = e2e::AddressForTest(0);
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local = Endpoint(termAddress, 0);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof local;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &length);
  const uint16_t termPort = ntohs(local.sin_port);

  e2e::Terminal relay;
  const std::string trace = box.root() + "/t.trace";
  std::string error;
  const std::string relayAddress = e2e::AddressForTest(1);
  ASSERT_EQ(
      relay.Start(relayAddress, 0, "", box.root() + "/relay.log",
                  {"--relay", termAddress + ":" + std::to_string(termPort), "--record", trace},
                  &error),
      0)
      << error;
  std::string status;

  {
    // The tool resets.
    Socket tool(Connected(relayAddress, relay.port()));
    Socket term(Accepted(listener.get()));
    term.Send("200 hi\r\n");
    EXPECT_EQ(tool.Read(8, &status), "200 hi\r\n");
    tool.Send("US");
    Sleep(200);
    tool.Send("ER bob\r\n");
    EXPECT_EQ(term.Read(10, &status), "USER bob\r\n");
    term.Send("33");
    Sleep(200);
    term.Send("1 ok\r\n");
    EXPECT_EQ(tool.Read(8, &status), "331 ok\r\n");
    tool.Reset();
    EXPECT_EQ(term.Read(1, &status), "");
    EXPECT_EQ(status, std::strerror(ECONNRESET));
  }
  {
    // The terminal resets.
    Socket tool(Connected(relayAddress, relay.port()));
    Socket term(Accepted(listener.get()));
    tool.Send("x");
    EXPECT_EQ(term.Read(1, &status), "x");
    term.Reset();
    EXPECT_EQ(tool.Read(1, &status), "");
    EXPECT_EQ(status, std::strerror(ECONNRESET));
  }
  {
    // The tool ends its sending; the terminal still answers, then ends.
    Socket tool(Connected(relayAddress, relay.port()));
    Socket term(Accepted(listener.get()));
    tool.Send("bye");
    ::shutdown(tool.get(), SHUT_WR);
    EXPECT_EQ(term.Read(10, &status), "bye");
    EXPECT_EQ(status, "end");
    term.Send("late\r\n");
    ::shutdown(term.get(), SHUT_WR);
    EXPECT_EQ(tool.Read(100, &status), "late\r\n");
    EXPECT_EQ(status, "end");
  }
  {
    // Stopped in the middle of a connection: both sides are closed.
    Socket tool(Connected(relayAddress, relay.port()));
    Socket term(Accepted(listener.get()));
    tool.Send("z");
    EXPECT_EQ(term.Read(1, &status), "z");
    EXPECT_EQ(relay.Stop(), 0);
    EXPECT_EQ(term.Read(1, &status), "");
    EXPECT_EQ(status, "end");
    EXPECT_EQ(tool.Read(1, &status), "");
    EXPECT_EQ(status, "end");
  }

  std::string text = util::FileBytes(trace);
  std::string masked = std::regex_replace(text, std::regex("\n[0-9]+ "), "\n<ms> ");
  masked = std::regex_replace(masked, std::regex("from 127\\.[0-9.]+:[0-9]+\n"), "from <peer>\n");
  masked = std::regex_replace(masked, std::regex("date [0-9TZ:-]+\n"), "date <date>\n");
  EXPECT_EQ(masked,
            "zubrinox-trace 1\n"
            "date <date>\n"
            "relay " +
                termAddress + ":" + std::to_string(termPort) +
                "\n"
                "login masked\n"
                "data whole\n"
                "connection 1 from <peer>\n"
                "<ms> term \"200 hi\\r\\n\"\n"
                "<ms> tool \"US\"\n"
                "<ms> tool \"ER \" {login} \"\\r\\n\"\n"
                "<ms> term \"33\"\n"
                "<ms> term \"1 ok\\r\\n\"\n"
                "<ms> tool reset\n"
                "connection 2 from <peer>\n"
                "<ms> tool \"x\"\n"
                "<ms> term reset\n"
                "connection 3 from <peer>\n"
                "<ms> tool \"bye\"\n"
                "<ms> tool end\n"
                "<ms> term \"late\\r\\n\"\n"
                "<ms> term end\n"
                "connection 4 from <peer>\n"
                "<ms> tool \"z\"\n"
                "# relay stopped\n");
  // The pauses between the pieces are in the times.
  Trace read = ReadTrace(trace);
  ASSERT_EQ(read.connections.size(), 4u);
  const std::vector<Event>& first = read.connections[0].second;
  ASSERT_EQ(first.size(), 6u);
  EXPECT_GE(first[2].ms - first[1].ms, 190);
  EXPECT_GE(first[4].ms - first[3].ms, 190);
}

// A terminal that cannot be reached: the tool meets a reset, the trace says
// why.
TEST(RelayTest, UnreachableTerminalIsPassedOnAsAReset) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.SetUpAudit());
  e2e::Terminal relay;
  const std::string trace = scene.sandbox().root() + "/t.trace";
  const std::string relayAddress = e2e::AddressForTest(1);
  std::string error;
  // Nothing listens on the scene's address.
  ASSERT_EQ(relay.Start(relayAddress, 5010, "", scene.sandbox().root() + "/relay.log",
                        {"--relay", scene.address(), "--record", trace, "--once"}, &error),
            0)
      << error;
  scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "data");
  RunResult run = scene.RunTool({"DNL", relayAddress, kServerDir + "Leser.dta", "Leser.dta"});
  EXPECT_TRUE(std::regex_match(run.out, std::regex("Fehler Socket-(Open|Read)! Error: 10054\n")))
      << run.out;
  EXPECT_EQ(relay.WaitForExit(10000), 0);
  Trace read = ReadTrace(trace);
  ASSERT_EQ(read.connections.size(), 1u);
  EXPECT_EQ(read.comments,
            Lines{"# cannot connect to " + scene.address() + ":5010: Connection refused"});
  EXPECT_EQ(Ends(read.connections[0].second), Lines{"term reset"});
}

}  // namespace
