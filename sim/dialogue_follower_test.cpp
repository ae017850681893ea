/*
 * Checks DialogueFollower by feeding scripted dialogues whole, byte by byte, and cut in two at
 * every position of every message, and by requiring the same rendering of each side every time.
 * Follow drives one follower over a dialogue, and Show renders each side's items into one string,
 * so piece boundaries drop out. The case table pairs trace policies with expected renderings, most
 * of them built by masked from the tool's plain bytes. A second test checks how the items of a
 * single piece are grouped by kind.
 */
#include "sim/dialogue_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// One piece a side sends, in dialogue order.
struct Message {
  TraceSide side;
  std::string bytes;
};

// What a trace shows of each side's bytes, piece boundaries aside: kept
// bytes as they are, each masked login byte as '*', each byte left out as
// '#'.
struct Shown {
  std::string tool;
  std::string term;
};

// Each masked byte becomes one '*' and each counted byte one '#', so a rendering has as many bytes
// as the side sent.
void Show(TraceSide side, const std::vector<TraceItem>& items, Shown* shown) {
  std::string& out = side == TraceSide::kTool ? shown->tool : shown->term;
  for (const TraceItem& item : items) {
    switch (item.kind) {
      case TraceItem::Kind::kBytes:
        out += item.bytes;
        break;
      case TraceItem::Kind::kLogin:
        out += std::string(item.bytes.size(), '*');
        break;
      case TraceItem::Kind::kData:
        out += std::string(static_cast<size_t>(item.count), '#');
        break;
    }
  }
}

// Feeds the dialogue, message `split` cut at `cut` (0: no cut; -1: every
// message byte by byte).
Shown Follow(const TracePolicy& policy, const std::vector<Message>& dialogue, size_t split,
             int64_t cut) {
  DialogueFollower follower(policy);
  Shown shown;
  for (size_t m = 0; m < dialogue.size(); ++m) {
    const Message& message = dialogue[m];
    std::vector<std::string> pieces;
    // A negative cut feeds every message of the dialogue one byte at a time.
    if (cut < 0) {
      for (char c : message.bytes) pieces.push_back(std::string(1, c));
    } else if (m == split && cut > 0) {
      pieces = {message.bytes.substr(0, static_cast<size_t>(cut)),
                message.bytes.substr(static_cast<size_t>(cut))};
    } else {
      pieces = {message.bytes};
    }
    for (const std::string& piece : pieces)
      Show(message.side, follower.Take(message.side, piece), &shown);
  }
  return shown;
}

TracePolicy Policy(bool login, TracePolicy::Data data, int64_t head = 0) {
  TracePolicy policy;
  policy.recordLogin = login;
  policy.data = data;
  policy.headBytes = head;
  return policy;
}

constexpr TraceSide kTool = TraceSide::kTool;
constexpr TraceSide kTerm = TraceSide::kTerm;
using Data = TracePolicy::Data;

// Data that look like commands and replies: 26 bytes.
const std::string kData = "xy\r\nUSER y\r\n250 END ABCD\r\n";

// Covers login, two downloads, a refused download and an unreadable size. After the refusal "PASS
// again" must still be masked, which holds only if no 5-byte payload was opened. The size "x"
// opens no data, so "abc" stays as plain bytes.
const std::vector<Message> kDownload = {
    {kTerm, "200 T4 ready\r\n"},
    {kTool, "USER BRAXOLT07122026\r\n"},
    {kTerm, "331 user accepted\r\n"},
    {kTool, "PASS pw\r\n"},
    {kTerm, "230 logged in\r\n"},
    {kTool, "DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 26 /C:00FF\r\n"},
    {kTerm, "200 send 26 bytes\r\n"},
    {kTool, kData},
    {kTool, "DOWNLOADFILE END 1A2B\r\n"},
    {kTerm, "250 Datei Leser.dta gespeichert\r\n"},
    // A second file, its data counted anew.
    {kTool, "DOWNLOADFILE BEGIN TYP=1 \"D.dta\" 7 /C:00FF\r\n"},
    {kTerm, "200 send 7 bytes\r\n"},
    {kTool, "1234567DOWNLOADFILE END 0000\r\n"},
    {kTerm, "250 Datei D.dta gespeichert\r\n"},
    // A third file, refused: no data follow its BEGIN.
    {kTool, "DOWNLOADFILE BEGIN TYP=1 \"B.dta\" 5 /C:00FF\r\n"},
    {kTerm, "451 scripted\r\n"},
    {kTool, "PASS again\r\n"},
    // A fourth whose size is no number: its bytes are kept.
    {kTool, "DOWNLOADFILE BEGIN TYP=1 \"C.dta\" x /C:00FF\r\n"},
    {kTerm, "200 send\r\n"},
    {kTool, "abc"},
};
// The tool's messages of kDownload joined, as recorded with everything kept.
const std::string kDownloadTool =
    "USER BRAXOLT07122026\r\nPASS pw\r\n"
    "DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 26 /C:00FF\r\n" +
    kData +
    "DOWNLOADFILE END 1A2B\r\n"
    "DOWNLOADFILE BEGIN TYP=1 \"D.dta\" 7 /C:00FF\r\n"
    "1234567DOWNLOADFILE END 0000\r\n"
    "DOWNLOADFILE BEGIN TYP=1 \"B.dta\" 5 /C:00FF\r\nPASS again\r\n"
    "DOWNLOADFILE BEGIN TYP=1 \"C.dta\" x /C:00FF\r\nabc";

// "USER " with an empty login masks nothing, because the CR right after it ends the login. The
// first terminal message has no CR LF and no reply is awaited, so it is kept and runs into the
// next reply. One terminal message carries a header, 26 bytes of data and the trailer. DELETEFILE
// ends the wait before the second upload of 3 bytes.
const std::vector<Message> kUpload = {
    {kTerm, "200 T4 ready"},
    {kTool, "USER \r\n"},
    {kTool, "UPLOADFILE 1a2b 29 TYP=1 \"U.dta\" /d:1\r\n"},
    // An announced length with a sign, leading zeros and blanks.
    {kTerm, "200 BEGIN \t+0026 \r\n" + kData + "250 END 1234\r\n"},
    {kTool, "DELETEFILE 1a2b 29 TYP=1 \"U.dta\" /d:1\r\n"},
    {kTerm, "200 Datei U.dta geloescht\r\n"},
    {kTool, "UPLOADFILE 1a2b 29 TYP=1 \"V.dta\" /d:1\r\n"},
    {kTerm, "200 BEGIN 3\r\nabc250 END 0000"},
};

// Every case must give the same rendering whole, byte by byte and at each single cut.
TEST(DialogueFollowerTest, MasksLoginAndPayloadAtEverySplitPoint) {
  const std::string n26(26, '#');
  struct Case {
    const char* title;
    TracePolicy policy;
    const std::vector<Message>* dialogue;
    Shown shown;
  };
  const std::string downloadTerm =
      "200 T4 ready\r\n331 user accepted\r\n230 logged in\r\n200 send 26 bytes\r\n"
      "250 Datei Leser.dta gespeichert\r\n200 send 7 bytes\r\n250 Datei D.dta gespeichert\r\n"
      "451 scripted\r\n200 send\r\n";
  // Builds the expected tool rendering: both logins become '*' of the same length, and the two
  // downloads' data become the given renderings; replace changes the first occurrence only.
  auto masked = [&](std::string tool, const std::string& data, const std::string& second) {
    auto replace = [&](const std::string& from, const std::string& to) {
      tool.replace(tool.find(from), from.size(), to);
    };
    // Fifteen stars for the fifteen bytes of that login.
    replace("BRAXOLT07122026", std::string(15, '*'));
    replace("PASS pw", "PASS **");
    replace("PASS again", "PASS *****");
    replace(kData, data);
    replace("1234567", second);
    return tool;
  };
  // The head cases show that the head restarts per file ("1234###" after 22 '#' on the first) and
  // that a head beyond the data keeps all of it.
  const Case cases[] = {
      {"download, defaults",
       Policy(false, Data::kWhole),
       &kDownload,
       {masked(kDownloadTool, kData, "1234567"), downloadTerm}},
      {"download, everything recorded",
       Policy(true, Data::kWhole),
       &kDownload,
       {kDownloadTool, downloadTerm}},
      {"download, no data",
       Policy(false, Data::kNone),
       &kDownload,
       {masked(kDownloadTool, n26, "#######"), downloadTerm}},
      {"download, the first 4 bytes",
       Policy(false, Data::kHead, 4),
       &kDownload,
       {masked(kDownloadTool, kData.substr(0, 4) + std::string(22, '#'), "1234###"), downloadTerm}},
      {"download, a head beyond the data",
       Policy(false, Data::kHead, 1000),
       &kDownload,
       {masked(kDownloadTool, kData, "1234567"), downloadTerm}},
      {"upload, no data",
       Policy(false, Data::kNone),
       &kUpload,
       {"USER \r\nUPLOADFILE 1a2b 29 TYP=1 \"U.dta\" /d:1\r\n"
        "DELETEFILE 1a2b 29 TYP=1 \"U.dta\" /d:1\r\n"
        "UPLOADFILE 1a2b 29 TYP=1 \"V.dta\" /d:1\r\n",
        "200 T4 ready200 BEGIN \t+0026 \r\n" + n26 +
            "250 END 1234\r\n200 Datei U.dta geloescht\r\n200 BEGIN 3\r\n###250 END 0000"}},
      // The head counts for each file anew.
      {"upload, the first 2 bytes",
       Policy(false, Data::kHead, 2),
       &kUpload,
       {"USER \r\nUPLOADFILE 1a2b 29 TYP=1 \"U.dta\" /d:1\r\n"
        "DELETEFILE 1a2b 29 TYP=1 \"U.dta\" /d:1\r\n"
        "UPLOADFILE 1a2b 29 TYP=1 \"V.dta\" /d:1\r\n",
        "200 T4 ready200 BEGIN \t+0026 \r\nxy" + std::string(24, '#') +
            "250 END 1234\r\n200 Datei U.dta geloescht\r\n200 BEGIN 3\r\nab#250 END 0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::vector<Message>& dialogue = *c.dialogue;
    Shown whole = Follow(c.policy, dialogue, 0, 0);
    EXPECT_EQ(whole.tool, c.shown.tool);
    EXPECT_EQ(whole.term, c.shown.term);
    Shown bytewise = Follow(c.policy, dialogue, 0, -1);
    EXPECT_EQ(bytewise.tool, c.shown.tool);
    EXPECT_EQ(bytewise.term, c.shown.term);
    // Cuts run from 1 to size - 1, so each cut yields two non-empty pieces; ASSERT stops at the
    // first failing cut.
    for (size_t m = 0; m < dialogue.size(); ++m) {
      for (size_t cut = 1; cut < dialogue[m].bytes.size(); ++cut) {
        Shown split = Follow(c.policy, dialogue, m, static_cast<int64_t>(cut));
        ASSERT_EQ(split.tool, c.shown.tool) << "message " << m << " cut at " << cut;
        ASSERT_EQ(split.term, c.shown.term) << "message " << m << " cut at " << cut;
      }
    }
  }
}

// Under kNone a login line and the next command come back as three items: the plain "PASS ", the
// login text, then the rest joined into one kBytes item.
TEST(DialogueFollowerTest, ItemsOfAPieceJoinTheirKind) {
  DialogueFollower follower(Policy(false, Data::kNone));
  std::vector<TraceItem> items =
      follower.Take(kTool, "PASS secret\r\nDOWNLOADFILE BEGIN TYP=1 \"A\" 3\r\n");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].bytes, "PASS ");
  EXPECT_EQ(items[1].kind, TraceItem::Kind::kLogin);
  EXPECT_EQ(items[2].bytes, "\r\nDOWNLOADFILE BEGIN TYP=1 \"A\" 3\r\n");
  // The reply opens the data, which the tool then sends with its next
  // command in one piece.
  follower.Take(kTerm, "200 ok\r\n");
  // Three data bytes and the next command in one piece give a kData count of 3 and then the
  // command as kept bytes.
  items = follower.Take(kTool, "abcDOWNLOADFILE END 0000\r\n");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, TraceItem::Kind::kData);
  EXPECT_EQ(items[0].count, 3);
  EXPECT_EQ(items[1].bytes, "DOWNLOADFILE END 0000\r\n");
}

}  // namespace
}  // namespace sim
