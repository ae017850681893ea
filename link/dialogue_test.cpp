/*
 * Tests RunDialogue against a ScriptedTerminal that plays back queued receives, silences and
 * errors and records each send, its port, its timeout and whether it is still open. The fixture
 * starts every script with the greeting and the login. Each test then adds steps and replies,
 * runs, and checks the status, the result line, the outcome's file, the console text and the
 * channel's state. The tests at the end use a subclass that turns the run into a download-all over
 * a scratch directory, so the list and the master data are read from there.
 */
#include "link/dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/crc16.h"
#include "link/testing/scripted_terminal.h"
#include "util/testing/test_support.h"

namespace termlink {
namespace {

using namespace std::string_literals;

// Serves as both the user and the password argument; the verbose log shows it only as asterisks,
// which the first download test checks.
constexpr const char* kLogin = "BRAXOLT01022026120000";

// The shared script has a greeting step that sends nothing and expects 200, then USER expecting
// 331 and PASS expecting 230. As the tests show, a step sends its command and then reads a reply
// that must carry the step's leading code.
class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest() {
    request_.terminal = "terminal-7";
    // Both values come back through the terminal's recorded port and connect timeout, which proves
    // the link settings reach the connector.
    link_.port = 15010;
    link_.timeoutSeconds = 3;
    Step("200");
    Step("331USER "s + kLogin);
    Step("230PASS "s + kLogin);
  }

  void Step(const std::string& step) { script_.steps.push_back(transfer::PlainStep(step)); }
  void Upload(const std::string& step) {
    // An upload step is built by hand; the text keeps the same code-then-command form as a plain
    // step.
    script_.steps.push_back({step, transfer::StepKind::kUpload, {}, 0});
  }
  // A download of the source file, announcing `size` bytes.
  void Download(const std::string& terminalFile, int64_t size, const std::string& fingerprint) {
    // The BEGIN step takes its bytes from request_.source. The terminal sees the BEGIN command,
    // then the raw bytes, then END with the CRC as lowercase hex.
    script_.steps.push_back(
        transfer::DownloadBeginStep(terminalFile, request_.source, size, fingerprint));
    script_.steps.push_back(transfer::DownloadEndStep());
  }
  void Replies(const std::vector<std::string>& replies) {
    for (const std::string& reply : replies) terminal_.AddReceive(reply);
  }
  // RunOn exists so that a test can run against a channel it builds per case, instead of the
  // fixture's terminal.
  int Run() { return RunOn(terminal_); }
  // Runs the script against the given terminal; keeps the outcome.
  int RunOn(ScriptedTerminal& terminal) {
    outcome_ = RunDialogue(request_, script_, terminal, link_, transfer::Console(out_, verbose_));
    return outcome_.status;
  }

  // A download of "123456789", whose CRC-16/ARC is the catalogue's check
  // value 0xBB3D.
  void ScriptDownload() {
    // The file's nine bytes match the announced size of 9, and their CRC appears as "bb3d" in the
    // END command.
    request_.source = dir_.Put("Leser.dta", "123456789");
    Download("Leser.dta", 9, "0123456789ABCDEF0123456789ABCDEF");
    // There are five replies: greeting, USER, PASS, the accepted BEGIN and the accepted END. The
    // last one, without its CR LF, becomes the result line.
    Replies({"200 Terminal bereit\r\n", "331 Passwort?\r\n", "230 angemeldet\r\n", "200 bereit\r\n",
             "250 Leser.dta gespeichert\r\n"});
  }

  util::ScratchDir dir_;
  util::CapturedConsole console_;
  transfer::TransferRequest request_;
  transfer::Script script_;
  LinkSettings link_;
  // out_ is set from console_, which works only because console_ is declared, and so constructed,
  // before it.
  std::FILE* out_ = console_.file();
  bool verbose_ = false;
  ScriptedTerminal terminal_;
  transfer::Outcome outcome_;
};

// Commands end in CR LF; the file's bytes go out as one send with no line end added.
const std::vector<std::string> kDownloadSends = {
    "USER "s + kLogin + "\r\n",
    "PASS "s + kLogin + "\r\n",
    "DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 9 /C:0123456789ABCDEF0123456789ABCDEF\r\n",
    "123456789",
    "DOWNLOADFILE END bb3d\r\n",
};

// The verbose log prints each reply as received, with its CR LF, followed by a newline. Sent
// commands are logged with the login masked. The transfer is logged as a byte count.
TEST_F(DialogueTest, DownloadRunsTheWholeScriptAndKeepsTheEndReply) {
  ScriptDownload();
  verbose_ = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(terminal_.sends(), kDownloadSends);
  EXPECT_EQ(outcome_.resultLine, "250 Leser.dta gespeichert");
  EXPECT_EQ(terminal_.terminal(), "terminal-7");
  EXPECT_EQ(terminal_.port(), 15010);
  EXPECT_EQ(terminal_.connectSeconds(), 3);
  EXPECT_FALSE(terminal_.IsOpen());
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

// Each case must still give the same sends and result. PendingEvents of zero shows that the
// dialogue consumed every queued event, silences included.
TEST_F(DialogueTest, RepliesFramedAsRealTerminalsFrameThemAreUnderstood) {
  // "" stands for a receive that finds nothing within the quiet gap.
  struct Case {
    const char* name;
    std::vector<std::string> events;
  };
  // "without line ends" relies on a silence ending a reply that has no line end. A bare "230"
  // still reads as code 230. A line end left in front of the next reply must not count as an empty
  // reply.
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
  request_.source = dir_.Put("Leser.dta", "123456789");
  Download("Leser.dta", 9, "0123456789ABCDEF0123456789ABCDEF");
  // The finished step list is kept so that each case starts again from the full script.
  const transfer::StepList script = script_.steps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal channel;
    for (const std::string& event : c.events) {
      if (event.empty()) {
        channel.AddSilence();
      } else {
        channel.AddReceive(event);
      }
    }
    script_.steps = script;
    EXPECT_EQ(RunOn(channel), 0);
    EXPECT_EQ(channel.sends(), kDownloadSends);
    EXPECT_EQ(outcome_.resultLine, "250 Leser.dta gespeichert");
    EXPECT_EQ(channel.PendingEvents(), 0u);
  }
}

// With verbose off, a successful run writes nothing to the console.
TEST_F(DialogueTest, QuietRunPrintsNothing) {
  ScriptDownload();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(terminal_.sends(), kDownloadSends);
  EXPECT_EQ(console_.Text(), "");
}

// Even with an accepted reply, a run that has only the greeting step ends with an empty result
// line and no send.
TEST_F(DialogueTest, GreetingOnlyScriptSendsNothing) {
  script_.steps.clear();
  Step("200");
  Replies({"200 hallo\r\n"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(terminal_.sends().empty());
  EXPECT_EQ(outcome_.resultLine, "");
  EXPECT_FALSE(terminal_.IsOpen());
}

TEST_F(DialogueTest, RefusedGreetingEndsWithItsCode) {
  struct Case {
    std::string reply;
    std::string result;
    int status;
  };
  // 999 is what these cases expect when a code does not read as a usable number. "000" gets it
  // too, so a zero code can never look like success. Short numeric codes such as "7" or "20" are
  // kept as they are. 4 characters of "502 " plus 319 'y' give the 323-character cut.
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
    ScriptedTerminal channel;
    channel.AddReceive(c.reply);
    EXPECT_EQ(RunOn(channel), c.status);
    EXPECT_EQ(outcome_.resultLine, c.result);
    EXPECT_TRUE(channel.sends().empty());
    EXPECT_FALSE(channel.IsOpen());
  }
}

// The extra step after PASS is never sent, because the refused PASS reply ends the run after two
// sends.
TEST_F(DialogueTest, RefusedLoginStopsBeforeTheNextCommand) {
  Step("200DOWNLOADFILE BEGIN TYP=1 \"a\" 1 /C:X");
  Replies({"200 hallo\r\n", "331 ok\r\n", "530 Passwort falsch\r\n"});
  EXPECT_EQ(Run(), 530);
  EXPECT_EQ(outcome_.resultLine, "530 Passwort falsch");
  EXPECT_EQ(terminal_.sends().size(), 2u);
}

// The channel's error number becomes both the status and the number in the result line. Without
// verbose output or not, the console's last line is "Read-Error: " with that code.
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
    out_ = console.file();
    verbose_ = true;
    ScriptedTerminal channel;
    channel.SetAsyncConnect(c.async);
    channel.AddReceive("200 hallo\r\n");
    channel.AddReceive("331 ok\r\n");
    if (c.error != 0) channel.AddReceiveError(c.error);
    EXPECT_EQ(RunOn(channel), c.status);
    std::string code = std::to_string(c.status);
    EXPECT_EQ(outcome_.resultLine, "Fehler Socket-Read! Error: " + code);
    std::string text = console.Text();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Read-Error: " + code);
    EXPECT_EQ(channel.sends().size(), 2u);
    EXPECT_FALSE(channel.IsOpen());
  }
}

// The failure is printed even with verbose off. receiveCalls of two shows that no read follows a
// failed send.
TEST_F(DialogueTest, SendFailureIsPrintedAlways) {
  // -1 with the socket's error, or 0 when the wait for the socket to drain
  // timed out (the channel records 10053).
  for (int error : {10054, 10053}) {
    util::CapturedConsole console;
    out_ = console.file();
    ScriptedTerminal channel;
    channel.AddReceive("200 hallo\r\n");
    channel.AddReceive("331 ok\r\n");
    // Sends are counted from zero, so index 1 is the PASS command.
    channel.FailSend(1, error);
    EXPECT_EQ(RunOn(channel), error);
    std::string code = std::to_string(error);
    EXPECT_EQ(console.Text(), "Write Error: " + code);
    EXPECT_EQ(outcome_.resultLine, "Fehler Socket-Write! Error: " + code);
    EXPECT_EQ(channel.receiveCalls(), 2);
    EXPECT_FALSE(channel.IsOpen());
  }
}

// Each case rebuilds the script from an empty one; otherwise Step would append to the fixture's
// steps and to those of earlier cases.
TEST_F(DialogueTest, AStopEndsTheRunAsStoppedWhereverTheChannelMeetsIt) {
  // The channel reports the stop at a reply, at a command, and in the data
  // of a download; the run prints no write error for it and ends with the
  // stop's result line (the request's name follows it; this process has
  // none).
  struct Case {
    const char* title;
    int failedSend;  // -1: the stop comes with the third reply
  };
  // Send index 1 is PASS; index 3 is the download's data, after USER, PASS and BEGIN.
  const Case cases[] = {{"a reply", -1}, {"a command", 1}, {"download data", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    util::CapturedConsole console;
    script_ = transfer::Script();
    out_ = console.file();
    Step("200");
    Step("331USER "s + kLogin);
    Step("230PASS "s + kLogin);
    request_.source = dir_.Put("Leser.dta", "123456789");
    Download("Leser.dta", 9, "0123456789ABCDEF0123456789ABCDEF");
    ScriptedTerminal channel;
    channel.AddReceive("200 Terminal bereit\r\n");
    channel.AddReceive("331 Passwort?\r\n");
    if (c.failedSend < 0) {
      channel.AddReceiveError(Code(NetError::kStopped));
    } else {
      channel.AddReceive("230 angemeldet\r\n");
      channel.AddReceive("200 bereit\r\n");
      channel.FailSend(c.failedSend, Code(NetError::kStopped));
    }
    EXPECT_EQ(RunOn(channel), Code(NetError::kStopped));
    // The result line ends in a space because this process has no stop name to put after it.
    EXPECT_EQ(outcome_.resultLine, "Transfer gestoppt durch Signal ");
    EXPECT_EQ(console.Text(), "");
    EXPECT_FALSE(channel.IsOpen());
  }
}

// No reply is read when the name cannot be resolved, and the console line appears without verbose
// output.
TEST_F(DialogueTest, UnknownTerminalIsPrintedAlways) {
  terminal_.SetResolveError(11001);
  EXPECT_EQ(Run(), 11001);
  EXPECT_EQ(console_.Text(), "Terminalname nicht gefunden!");
  EXPECT_EQ(outcome_.resultLine, "Terminalname unbekannt! Error: 11001");
  EXPECT_EQ(terminal_.receiveCalls(), 0);
}

// The same terminal is run twice. Its connect error stays set, so only the verbose flag differs
// between the two runs.
TEST_F(DialogueTest, OpenFailure) {
  terminal_.SetConnectError(10061);
  EXPECT_EQ(Run(), 10061);
  EXPECT_EQ(outcome_.resultLine, "Fehler Socket-Open! Error: 10061");
  EXPECT_EQ(console_.Text(), "");

  verbose_ = true;
  EXPECT_EQ(Run(), 10061);
  EXPECT_EQ(console_.Text(), "Open-Error: 10061");
  EXPECT_EQ(terminal_.receiveCalls(), 0);
}

// The 5000-character name must reach the terminal in a single send. The empty source file adds no
// data send, and no END step is scripted.
TEST_F(DialogueTest, LongCommandGoesOutWhole) {
  std::string command = "DOWNLOADFILE BEGIN TYP=1 \"" + std::string(5000, 'n') + "\" 0 /C:X";
  script_.steps.clear();
  request_.source = dir_.Put("empty", "");
  Step("200");
  script_.steps.push_back(
      transfer::DownloadBeginStep(std::string(5000, 'n'), request_.source, 0, "X"));
  Replies({"200 hallo\r\n", "200 ok\r\n"});
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(terminal_.sends().size(), 1u);
  EXPECT_EQ(terminal_.sends()[0], command + "\r\n");
}

// The reply that accepts UPLOADFILE already holds "ab", and the next receive starts with the last
// byte "c". The dialogue must split the data from the replies around it, write "abc" to the
// destination and then send DELETEFILE as the fourth command.
TEST_F(DialogueTest, UploadThenDelete) {
  request_.destination = (dir_.path() / "Bewegungsdaten.dta").string();
  verbose_ = true;
  Upload("200UPLOADFILE fc61 34 TYP=1 \"Bewegungsdaten.dta\" /d:4711");
  Step("200DELETEFILE 1234 34 TYP=1 \"Bewegungsdaten.dta\" /d:4712");
  // The data start inside the reply that accepts the command.
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 BEGIN 3\r\nab", "c250 END 9738",
           "200 geloescht\r\n"});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(dir_.Get("Bewegungsdaten.dta"), "abc");
  EXPECT_EQ(outcome_.resultLine, "Datei \"" + request_.destination + "\" erfolgreich gespeichert");
  ASSERT_EQ(terminal_.sends().size(), 4u);
  EXPECT_EQ(terminal_.sends()[3], "DELETEFILE 1234 34 TYP=1 \"Bewegungsdaten.dta\" /d:4712\r\n");
}

// The END reply's CRC "0000" does not match the received bytes. The run ends with 99, the
// DELETEFILE step is never sent, and no file is left in the directory.
TEST_F(DialogueTest, FailedUploadEndsTheRun) {
  request_.destination = (dir_.path() / "out.dta").string();
  verbose_ = true;
  Upload("200UPLOADFILE fc61 34 TYP=1 \"out.dta\" /d:4711");
  Step("200DELETEFILE 1234 34 TYP=1 \"out.dta\" /d:4712");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 BEGIN 3\r\nabc250 END 0000"});
  EXPECT_EQ(Run(), 99);
  EXPECT_EQ(outcome_.resultLine, "ERROR: Längenangabe oder CRC stimmt nicht überein!");
  std::string text = console_.Text();
  EXPECT_EQ(text.substr(text.rfind('\n') + 1),
            "ERROR: Längenangabe oder CRC stimmt nicht überein!Fehler beim Upload: 99");
  EXPECT_EQ(terminal_.sends().size(), 3u);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

// The BEGIN command is sent and accepted before the source file is found missing, so three sends
// happen and the run still closes the connection.
TEST_F(DialogueTest, MissingDownloadSourceEndsTheRun) {
  request_.source = (dir_.path() / "weg.dta").string();
  verbose_ = true;
  Download("weg.dta", 5, "X");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 bereit\r\n"});
  EXPECT_EQ(Run(), 99);
  std::string text = console_.Text();
  EXPECT_EQ(text.substr(text.size() - 61),
            "Quelldatei auf Server nicht gefunden\nFehler beim Download: 99");
  EXPECT_EQ(outcome_.resultLine, "Quelldatei auf Server nicht gefunden");
  EXPECT_EQ(terminal_.sends().size(), 3u);
  EXPECT_FALSE(terminal_.IsOpen());
}

// The source is the directory prefix, so DNLLIST.TXT and IDSTAMM.DTA are looked up in the scratch
// directory. The non-empty master-data file is added last unless the list names it.
class DownloadAllDialogueTest : public DialogueTest {
 protected:
  DownloadAllDialogueTest() {
    request_.type = transfer::TransferType::kDownloadAll;
    request_.source = dir_.Prefix();
    request_.destination = "xxx";
    script_.listSource = request_.source;
    dir_.Put("A.DTA", "aaa");
    dir_.Put("B.DTA", "bbbb");
    dir_.Put("IDSTAMM.DTA", "stamm");
  }
};

// There are eleven sends: USER and PASS, then BEGIN, data and END for A.DTA, B.DTA and the
// appended IDSTAMM.DTA.
TEST_F(DownloadAllDialogueTest, SendsEveryListedFileThenTheMasterData) {
  dir_.Put("DNLLIST.TXT", "A.DTA\nB.DTA\n");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 a\r\n", "250 A ok\r\n", "200 b\r\n",
           "250 B ok\r\n", "200 i\r\n", "250 IDSTAMM ok\r\n"});
  EXPECT_EQ(Run(), 0);
  const std::vector<std::string>& sends = terminal_.sends();
  ASSERT_EQ(sends.size(), 11u);
  EXPECT_EQ(sends[3], "aaa");
  EXPECT_EQ(sends[4], "DOWNLOADFILE END " + codes::Crc16Text(codes::Crc16("aaa", 3, 0)) + "\r\n");
  EXPECT_EQ(sends[6], "bbbb");
  EXPECT_EQ(sends[9], "stamm");
  EXPECT_EQ(outcome_.resultLine, "250 IDSTAMM ok");
  EXPECT_EQ(outcome_.file, dir_.Prefix() + "IDSTAMM.DTA");
}

// Emptying IDSTAMM.DTA gives it size 0, so it is not appended and only five sends happen.
TEST_F(DownloadAllDialogueTest, ANameWithAQuoteSendsThatFile) {
  // The terminal is told the name as it stands; the bytes sent are that
  // file's, not those of the name's part before the quote.
  dir_.Put("DNLLIST.TXT", "Q\"1.DTA\n");
  dir_.Put("Q\"1.DTA", "richtig");
  dir_.Put("Q", "falsch");
  dir_.Put("IDSTAMM.DTA", "");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 q\r\n", "250 Q ok\r\n"});
  EXPECT_EQ(Run(), 0);
  const std::vector<std::string>& sends = terminal_.sends();
  ASSERT_EQ(sends.size(), 5u);
  EXPECT_TRUE(sends[2].starts_with("DOWNLOADFILE BEGIN TYP=1 \"Q\"1.DTA\" 7 /C:")) << sends[2];
  EXPECT_EQ(sends[3], "richtig");
  EXPECT_EQ(outcome_.file, dir_.Prefix() + "Q\"1.DTA");
}

// outcome_.file names the file whose step was refused, not the last file in the list.
TEST_F(DownloadAllDialogueTest, RefusedFileIsTheOneBeingSent) {
  dir_.Put("DNLLIST.TXT", "A.DTA\nB.DTA\n");
  Replies({"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n", "200 a\r\n", "250 A ok\r\n",
           "507 kein Platz\r\n"});
  EXPECT_EQ(Run(), 507);
  EXPECT_EQ(outcome_.resultLine, "507 kein Platz");
  EXPECT_EQ(outcome_.file, dir_.Prefix() + "B.DTA");
}

// The list is read before any reply: status 98, no receive and a closed connection.
TEST_F(DownloadAllDialogueTest, MissingListEndsTheRunBeforeTheGreeting) {
  verbose_ = true;
  EXPECT_EQ(Run(), 98);
  EXPECT_EQ(console_.Text(), "DNLLIST.TXT Datei auf Server nicht gefunden\n");
  EXPECT_EQ(outcome_.resultLine, "DNLLIST.TXT Datei auf Server nicht gefunden");
  EXPECT_EQ(terminal_.receiveCalls(), 0);
  EXPECT_FALSE(terminal_.IsOpen());
}

// A listed file that does not exist cannot be sized. The run ends with -1 and ended-silently
// before the greeting, and prints nothing even with verbose output on.
TEST_F(DownloadAllDialogueTest, UnsizableFileEndsSilentlyBeforeTheGreeting) {
  dir_.Put("DNLLIST.TXT", "A.DTA\nFEHLT.DTA\n");
  verbose_ = true;
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(outcome_.kind, transfer::OutcomeKind::kEndedSilently);
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(terminal_.receiveCalls(), 0);
  EXPECT_FALSE(terminal_.IsOpen());
}

}  // namespace
}  // namespace termlink
