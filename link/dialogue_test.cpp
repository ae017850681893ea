#include "link/dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/crc16.h"
#include "link/scripted_channel.h"
#include "util/testing/test_support.h"

namespace termlink {
namespace {

using namespace std::string_literals;

constexpr const char* kLogin = "BRAXOLT01022026120000";

class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest() {
    context_.console = console_.file();
    context_.terminalName = "terminal-7";
    context_.port = 15010;
    context_.timeoutSeconds = 3;
    Step("200");
    Step("331USER "s + kLogin);
    Step("230PASS "s + kLogin);
  }

  void Step(const std::string& step) { context_.stepList.push_back(transfer::PlainStep(step)); }
  void Upload(const std::string& step) {
    context_.stepList.push_back({step, transfer::StepKind::kUpload, {}, 0});
  }
  // A download of the source file, announcing `size` bytes.
  void Download(const std::string& terminalFile, int64_t size, const std::string& fingerprint) {
    context_.stepList.push_back(
        transfer::DownloadBeginStep(terminalFile, context_.sourcePath, size, fingerprint));
    context_.stepList.push_back(transfer::DownloadEndStep());
  }
  void Replies(const std::vector<std::string>& replies) {
    for (const std::string& reply : replies) channel_.AddReceive(reply);
  }
  int Run() { return RunDialogue(context_, channel_); }

  // A download of "123456789", whose CRC-16/ARC is the catalogue's check
  // value 0xBB3D.
  void ScriptDownload() {
    context_.transferType = "DNL";
    context_.sourcePath = dir_.Put("Leser.dta", "123456789");
    Download("Leser.dta", 9, "0123456789ABCDEF0123456789ABCDEF");
    Replies({"200 Terminal bereit\r\n", "331 Passwort?\r\n", "230 angemeldet\r\n", "200 bereit\r\n",
             "250 Leser.dta gespeichert\r\n"});
  }

  util::ScratchDir dir_;
  util::CapturedConsole console_;
  transfer::TransferContext context_;
  ScriptedChannel channel_;
};

const std::vector<std::string> kDownloadSends = {
    "USER "s + kLogin + "\r\n",
    "PASS "s + kLogin + "\r\n",
    "DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 9 /C:0123456789ABCDEF0123456789ABCDEF\r\n",
    "123456789",
    "DOWNLOADFILE END bb3d\r\n",
};

TEST_F(DialogueTest, DownloadRunsTheWholeScriptAndKeepsTheEndReply) {
  ScriptDownload();
  context_.verbose = 1;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(channel_.sends(), kDownloadSends);
  EXPECT_EQ(context_.resultText, "250 Leser.dta gespeichert");
  EXPECT_EQ(context_.stepCursor, 4);
  EXPECT_EQ(channel_.address(), "terminal-7");
  EXPECT_EQ(channel_.resolvedName(), "terminal-7");
  EXPECT_EQ(channel_.port(), 15010);
  EXPECT_EQ(channel_.timeoutSeconds(), 3);
  EXPECT_FALSE(channel_.IsOpen());
  // The login name never reaches the log.
  EXPECT_EQ(console_.Text(),
            "Terminalantwort: 200 Terminal bereit\r\n\n"
            "An Terminal gesendet: USER **********\n"
            "Terminalantwort: 331 Passwort?\r\n\n"
            "An Terminal gesendet: PASS **********\n"
            "Terminalantwort: 230 angemeldet\r\n\n"
            "An Terminal gesendet: DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 9 "
            "/C:0123456789ABCDEF0123456789ABCDEF\r\n\n"
            "Terminalantwort: 200 bereit\r\n\n"
            "Bytes uebertragen: 9 \n"
            "An Terminal gesendet: DOWNLOADFILE END bb3d\r\n\n"
            "Terminalantwort: 250 Leser.dta gespeichert\r\n\n");
}

TEST_F(DialogueTest, RepliesFramedAsRealTerminalsFrameThemAreUnderstood) {
  // "" stands for a receive that finds nothing within the quiet gap.
  struct Case {
    const char* name;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"in pieces",
       {"2", "0", "0 Terminal ", "bereit\r", "\n", "33", "1 Passwort?\r\n", "230 an",
        "gemeldet\r\n", "200 bereit\r\n", "250 Leser.dta ", "gespeichert\r\n"}},
      {"without line ends",
       {"200 Terminal bereit", "", "331 Passwort?", "", "230", "", "200 bereit", "",
        "250 Leser.dta gespeichert", ""}},
      {"bare line feeds",
       {"200 Terminal bereit\n", "331 Passwort?\n", "230 angemeldet\n", "200 bereit\n",
        "250 Leser.dta gespeichert\n"}},
      {"a line end in front of a reply",
       {"200 Terminal bereit\r\n", "\r\n331 Passwort?\r\n", "\r\n", "230 angemeldet\r\n",
        "\n200 bereit\r\n", "\r", "\n25", "0 Leser.dta gespeichert\r\n"}},
  };
  context_.transferType = "DNL";
  context_.sourcePath = dir_.Put("Leser.dta", "123456789");
  Download("Leser.dta", 9, "0123456789ABCDEF0123456789ABCDEF");
  const transfer::StepList script = context_.stepList;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    for (const std::string& event : c.events) {
      if (event.empty()) {
        channel.AddSilence();
      } else {
        channel.AddReceive(event);
      }
    }
    context_.stepList = script;
    context_.stepCursor = 0;
    EXPECT_EQ(RunDialogue(context_, channel), 0);
    EXPECT_EQ(channel.sends(), kDownloadSends);
    EXPECT_EQ(context_.resultText, "250 Leser.dta gespeichert");
    EXPECT_EQ(channel.PendingEvents(), 0u);
  }
}

TEST_F(DialogueTest, QuietRunPrintsNothing) {
  ScriptDownload();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(channel_.sends(), kDownloadSends);
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(DialogueTest, GreetingOnlyScriptSendsNothing) {
  context_.stepList.clear();
  Step("200");
  Replies({"200 hallo\r\n"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(channel_.sends().empty());
  EXPECT_EQ(context_.resultText, "");
  EXPECT_FALSE(channel_.IsOpen());
}

TEST_F(DialogueTest, RefusedGreetingEndsWithItsCode) {
  struct Case {
    std::string reply;
    std::string result;
    int status;
  };
  const Case cases[] = {
      {"500 belegt\r\n", "500 belegt", 500},
      // Codes that do not read as a number never pass for success.
      {"abc\r\n", "abc", 999},
      {"000 nein\r\n", "000 nein", 999},
      {"x", "x", 999},
      {"7", "7", 7},
      // A reply without a line end keeps all of its text.
      {"20", "20", 20},
      {"501 kein Zeilenende", "501 kein Zeilenende", 501},
      {"502 nur LF\n", "502 nur LF", 502},
      // Text ends at the first zero byte; an empty reply has a text of its own.
      {"\0\0\0"s, "999 keine Antwort", 999},
      {"\0"
       "200 ok\r\n"s,
       "999 keine Antwort", 999},
      {"501 x\r\n\0rest"s, "501 x", 501},
      // The result line is cut to its 323 characters.
      {"502 " + std::string(1500, 'y') + "\r\n", "502 " + std::string(319, 'y'), 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ScriptedChannel channel;
    channel.AddReceive(c.reply);
    context_.stepCursor = 0;
    EXPECT_EQ(RunDialogue(context_, channel), c.status);
    EXPECT_EQ(context_.resultText, c.result);
    EXPECT_TRUE(channel.sends().empty());
    EXPECT_FALSE(channel.IsOpen());
  }
}

TEST_F(DialogueTest, RefusedLoginStopsBeforeTheNextCommand) {
  Step("200DOWNLOADFILE BEGIN TYP=1 \"a\" 1 /C:X");
  Replies({"200 hallo\r\n", "331 ok\r\n", "530 Passwort falsch\r\n"});
  EXPECT_EQ(Run(), 530);
  EXPECT_EQ(context_.resultText, "530 Passwort falsch");
  EXPECT_EQ(channel_.sends().size(), 2u);
}

TEST_F(DialogueTest, ReadFailureReportsTheChannelError) {
  struct Case {
    bool async;
    int error;  // 0: the terminal stays silent
    int status;
  };
  // A silent terminal reports the error the channel recorded last: after a
  // non-blocking connect that is "would block"; with none recorded, "timed
  // out", never 0.
  const Case cases[] = {{true, 0, 10035}, {false, 10054, 10054}, {false, 0, 10060}};
  for (const Case& c : cases) {
    util::CapturedConsole console;
    context_.console = console.file();
    context_.verbose = 1;
    context_.stepCursor = 0;
    ScriptedChannel channel;
    channel.SetAsyncConnect(c.async);
    channel.AddReceive("200 hallo\r\n");
    channel.AddReceive("331 ok\r\n");
    if (c.error != 0) channel.AddReceiveError(c.error);
    EXPECT_EQ(RunDialogue(context_, channel), c.status);
    std::string code = std::to_string(c.status);
    EXPECT_EQ(context_.resultText, "Fehler Socket-Read! Error: " + code);
    std::string text = console.Text();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Read-Error: " + code);
    EXPECT_EQ(channel.sends().size(), 2u);
    EXPECT_FALSE(channel.IsOpen());
  }
}

TEST_F(DialogueTest, SendFailureIsPrintedAlways) {
  // -1 with the socket's error, or 0 when the wait for the socket to drain
  // timed out (the channel records 10053).
  for (int error : {10054, ScriptedChannel::kAborted}) {
    util::CapturedConsole console;
    context_.console = console.file();
    context_.stepCursor = 0;
    ScriptedChannel channel;
    channel.AddReceive("200 hallo\r\n");
    channel.AddReceive("331 ok\r\n");
    channel.FailSend(1, error);
    EXPECT_EQ(RunDialogue(context_, channel), error);
    std::string code = std::to_string(error);
    EXPECT_EQ(console.Text(), "Write Error: " + code);
    EXPECT_EQ(context_.resultText, "Fehler Socket-Write! Error: " + code);
    EXPECT_EQ(channel.receiveCalls(), 2);
    EXPECT_FALSE(channel.IsOpen());
  }
}

TEST_F(DialogueTest, AStopEndsTheRunAsStoppedWhereverTheChannelMeetsIt) {
  // The channel reports the stop at a reply, at a command, and in the data
  // of a download; the run prints no write error for it and ends with the
  // stop's result line (the request's name follows it; this process has
  // none).
  struct Case {
    const char* title;
    int failedSend;  // -1: the stop comes with the third reply
  };
  const Case cases[] = {{"a reply", -1}, {"a command", 1}, {"download data", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    util::CapturedConsole console;
    context_ = transfer::TransferContext();
    context_.console = console.file();
    context_.terminalName = "terminal-7";
    context_.timeoutSeconds = 3;
    Step("200");
    Step("331USER "s + kLogin);
    Step("230PASS "s + kLogin);
    context_.transferType = "DNL";
    context_.sourcePath = dir_.Put("Leser.dta", "123456789");
    Download("Leser.dta", 9, "0123456789ABCDEF0123456789ABCDEF");
    ScriptedChannel channel;
    channel.AddReceive("200 Terminal bereit\r\n");
    channel.AddReceive("331 Passwort?\r\n");
    if (c.failedSend < 0) {
      channel.AddReceiveError(kChannelStopped);
    } else {
      channel.AddReceive("230 angemeldet\r\n");
      channel.AddReceive("200 bereit\r\n");
      channel.FailSend(c.failedSend, kChannelStopped);
    }
    EXPECT_EQ(RunDialogue(context_, channel), kChannelStopped);
    EXPECT_EQ(context_.resultText, "Transfer gestoppt durch Signal ");
    EXPECT_EQ(console.Text(), "");
    EXPECT_FALSE(channel.IsOpen());
  }
}

TEST_F(DialogueTest, UnknownTerminalIsPrintedAlways) {
  channel_.SetResolveError(11001);
  EXPECT_EQ(Run(), 11001);
  EXPECT_EQ(console_.Text(), "Terminalname nicht gefunden!");
  EXPECT_EQ(context_.resultText, "Terminalname unbekannt! Error: 11001");
  EXPECT_EQ(channel_.connectCalls(), 0);
}

TEST_F(DialogueTest, OpenFailure) {
  channel_.SetConnectError(10061);
  EXPECT_EQ(Run(), 10061);
  EXPECT_EQ(context_.resultText, "Fehler Socket-Open! Error: 10061");
  EXPECT_EQ(console_.Text(), "");

  context_.verbose = 1;
  EXPECT_EQ(Run(), 10061);
  EXPECT_EQ(console_.Text(), "Open-Error: 10061");
  EXPECT_EQ(channel_.receiveCalls(), 0);
}

TEST_F(DialogueTest, LongCommandGoesOutWhole) {
  std::string command = "DOWNLOADFILE BEGIN TYP=1 \"" + std::string(5000, 'n') + "\" 0 /C:X";
  context_.stepList.clear();
  context_.sourcePath = dir_.Put("empty", "");
  Step("200");
  context_.stepList.push_back(
      transfer::DownloadBeginStep(std::string(5000, 'n'), context_.sourcePath, 0, "X"));
  Replies({"200 hallo\r\n", "200 ok\r\n"});
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(channel_.sends().size(), 1u);
  EXPECT_EQ(channel_.sends()[0], command + "\r\n");
}

TEST_F(DialogueTest, UploadThenDelete) {
  context_.transferType = "UPL";
  context_.destinationPath = (dir_.path() / "Bewegungsdaten.dta").string();
  context_.verbose = 1;
  Upload("200UPLOADFILE fc61 34 TYP=1 \"Bewegungsdaten.dta\" /d:4711");
  Step("200DELETEFILE 1234 34 TYP=1 \"Bewegungsdaten.dta\" /d:4712");
  // The data start inside the reply that accepts the command.
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 BEGIN 3\r\nab", "c250 END 9738",
           "200 geloescht\r\n"});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(dir_.Get("Bewegungsdaten.dta"), "abc");
  EXPECT_EQ(context_.resultText,
            "Datei \"" + context_.destinationPath + "\" erfolgreich gespeichert");
  ASSERT_EQ(channel_.sends().size(), 4u);
  EXPECT_EQ(channel_.sends()[3], "DELETEFILE 1234 34 TYP=1 \"Bewegungsdaten.dta\" /d:4712\r\n");
}

TEST_F(DialogueTest, FailedUploadEndsTheRun) {
  context_.transferType = "UPL";
  context_.destinationPath = (dir_.path() / "out.dta").string();
  context_.verbose = 1;
  Upload("200UPLOADFILE fc61 34 TYP=1 \"out.dta\" /d:4711");
  Step("200DELETEFILE 1234 34 TYP=1 \"out.dta\" /d:4712");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 BEGIN 3\r\nabc250 END 0000"});
  EXPECT_EQ(Run(), 99);
  EXPECT_EQ(context_.resultText, "ERROR: Längenangabe oder CRC stimmt nicht überein!");
  std::string text = console_.Text();
  EXPECT_EQ(text.substr(text.rfind('\n') + 1),
            "ERROR: Längenangabe oder CRC stimmt nicht überein!Fehler beim Upload: 99");
  EXPECT_EQ(channel_.sends().size(), 3u);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

TEST_F(DialogueTest, MissingDownloadSourceEndsTheRun) {
  context_.transferType = "DNL";
  context_.sourcePath = (dir_.path() / "weg.dta").string();
  context_.verbose = 1;
  context_.resultText = "vorher";
  Download("weg.dta", 5, "X");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 bereit\r\n"});
  EXPECT_EQ(Run(), 99);
  std::string text = console_.Text();
  EXPECT_EQ(text.substr(text.size() - 61),
            "Quelldatei auf Server nicht gefunden\nFehler beim Download: 99");
  EXPECT_EQ(context_.resultText, "Quelldatei auf Server nicht gefunden");
  EXPECT_EQ(channel_.sends().size(), 3u);
  EXPECT_FALSE(channel_.IsOpen());
}

class DownloadAllDialogueTest : public DialogueTest {
 protected:
  DownloadAllDialogueTest() {
    context_.transferType = "DNLA";
    context_.sourcePath = dir_.Prefix();
    context_.destinationPath = "xxx";
    dir_.Put("A.DTA", "aaa");
    dir_.Put("B.DTA", "bbbb");
    dir_.Put("IDSTAMM.DTA", "stamm");
  }
};

TEST_F(DownloadAllDialogueTest, SendsEveryListedFileThenTheMasterData) {
  dir_.Put("DNLLIST.TXT", "A.DTA\nB.DTA\n");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 a\r\n", "250 A ok\r\n", "200 b\r\n",
           "250 B ok\r\n", "200 i\r\n", "250 IDSTAMM ok\r\n"});
  EXPECT_EQ(Run(), 0);
  const std::vector<std::string>& sends = channel_.sends();
  ASSERT_EQ(sends.size(), 11u);
  EXPECT_EQ(sends[3], "aaa");
  EXPECT_EQ(sends[4], "DOWNLOADFILE END " + codes::Crc16Text(codes::Crc16("aaa", 3, 0)) + "\r\n");
  EXPECT_EQ(sends[6], "bbbb");
  EXPECT_EQ(sends[9], "stamm");
  EXPECT_EQ(context_.resultText, "250 IDSTAMM ok");
  EXPECT_EQ(context_.sendingFile, dir_.Prefix() + "IDSTAMM.DTA");
}

TEST_F(DownloadAllDialogueTest, ANameWithAQuoteSendsThatFile) {
  // The terminal is told the name as it stands; the bytes sent are that
  // file's, not those of the name's part before the quote.
  dir_.Put("DNLLIST.TXT", "Q\"1.DTA\n");
  dir_.Put("Q\"1.DTA", "richtig");
  dir_.Put("Q", "falsch");
  dir_.Put("IDSTAMM.DTA", "");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 q\r\n", "250 Q ok\r\n"});
  EXPECT_EQ(Run(), 0);
  const std::vector<std::string>& sends = channel_.sends();
  ASSERT_EQ(sends.size(), 5u);
  EXPECT_TRUE(sends[2].starts_with("DOWNLOADFILE BEGIN TYP=1 \"Q\"1.DTA\" 7 /C:")) << sends[2];
  EXPECT_EQ(sends[3], "richtig");
  EXPECT_EQ(context_.sendingFile, dir_.Prefix() + "Q\"1.DTA");
}

TEST_F(DownloadAllDialogueTest, RefusedFileIsTheOneBeingSent) {
  dir_.Put("DNLLIST.TXT", "A.DTA\nB.DTA\n");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 a\r\n", "250 A ok\r\n",
           "507 kein Platz\r\n"});
  EXPECT_EQ(Run(), 507);
  EXPECT_EQ(context_.resultText, "507 kein Platz");
  EXPECT_EQ(context_.sendingFile, dir_.Prefix() + "B.DTA");
}

TEST_F(DownloadAllDialogueTest, MissingListLeavesTheConnectionToTheCaller) {
  context_.verbose = 1;
  context_.resultText = "vorher";
  EXPECT_EQ(Run(), 98);
  EXPECT_EQ(console_.Text(), "DNLLIST.TXT Datei auf Server nicht gefunden\n");
  EXPECT_EQ(context_.resultText, "DNLLIST.TXT Datei auf Server nicht gefunden");
  EXPECT_EQ(channel_.receiveCalls(), 0);
  EXPECT_EQ(channel_.closeCalls(), 0);
}

TEST_F(DownloadAllDialogueTest, UnsizableFileEndsSilentlyBeforeTheGreeting) {
  dir_.Put("DNLLIST.TXT", "A.DTA\nFEHLT.DTA\n");
  context_.verbose = 1;
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(context_.endSilently);
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(channel_.receiveCalls(), 0);
  EXPECT_FALSE(channel_.IsOpen());
}

}  // namespace
}  // namespace termlink
