/*
 * Drives RunTransfer in-process, with a ScriptedTerminal as the connector and a RecordingAudit as
 * the sink. Each test checks the status, the captured console text and the fields of the single
 * audit row when the run fails at resolving, socket creation, login or a file of a DNLA list. A
 * last test checks ExitCodeFromStatus against the POSIX low-8-bit rule.
 */
#include "app/run_flow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "link/testing/scripted_terminal.h"
#include "util/testing/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A terminal whose name never resolves.
termlink::ScriptedTerminal UnknownHost() {
  termlink::ScriptedTerminal terminal;
  terminal.SetResolveError(11001);
  return terminal;
}

// A terminal no socket can be made for.
termlink::ScriptedTerminal NoSocket() {
  termlink::ScriptedTerminal terminal;
  terminal.SetCreateError(10093);
  return terminal;
}

struct AuditRow {
  std::string user, type, file, terminal, result;
};

// Counts Open calls and keeps every row. With refuse set, Open prints "refused" on the console and
// returns -1, so a test can see where that text falls in the output.
class RecordingAudit : public AuditSink {
 public:
  int Open(std::FILE* console) override {
    ++opened;
    if (refuse) std::fputs("refused\n", console);
    return refuse ? -1 : 0;
  }
  int WriteRow(std::string_view user, std::string_view type, std::string_view file,
               std::string_view terminal, std::string_view result) override {
    rows.push_back({std::string(user), std::string(type), std::string(file), std::string(terminal),
                    std::string(result)});
    return 0;
  }
  bool refuse = false;
  int opened = 0;
  std::vector<AuditRow> rows;
};

// Runs a transfer with the console captured.
struct RunOutcome {
  int status;
  std::string output;
};

// Prepends the program name, because RunTransfer treats args[0] as the program. The terminal is
// held by value here, so it outlives the RunTransfer call that uses it; services.link stays
// default.
RunOutcome RunWith(std::vector<std::string> args, termlink::ScriptedTerminal terminal,
                   AuditSink* audit) {
  RunOutcome run;
  util::CapturedConsole console;
  RunServices services;
  services.connector = &terminal;
  services.audit = audit;
  args.insert(args.begin(), "zubrinox");
  run.status = RunTransfer(args, console.file(), services);
  run.output = console.Text();
  return run;
}

TEST(RunFlowTest, ChannelThatCannotBeCreated) {
  RecordingAudit audit;
  RunOutcome run =
      RunWith({"UPL", "T1", "a.dta", "C:\\Daten\\KELDRONAdmin\\a.dta"}, NoSocket(), &audit);
  // The status is the creation error number itself, and it is also the text of the result line.
  EXPECT_EQ(run.status, 10093);
  EXPECT_EQ(run.output, "Socket konnte nicht erzeugt werden! Socketerror: 10093\n");
  ASSERT_EQ(audit.rows.size(), 1u);
  // For UPL the user is the directory holding the destination, even with backslash separators, and
  // the file is the source.
  EXPECT_EQ(audit.rows[0].user, "KELDRONAdmin");
  EXPECT_EQ(audit.rows[0].type, "UPL");
  EXPECT_EQ(audit.rows[0].file, "a.dta");
  EXPECT_EQ(audit.rows[0].terminal, "T1");
  EXPECT_EQ(audit.rows[0].result, "Socket konnte nicht erzeugt werden! Socketerror: 10093");
}

TEST(RunFlowTest, AuditRowNamesTheServerDirectoryForEachType) {
  util::ScratchDir scratch;
  fs::path dir = scratch.path() / "KELDRONAdmin";
  fs::create_directories(dir);
  std::ofstream(dir / "Leser.dta") << "data";
  std::string file = (dir / "Leser.dta").string();
  struct Case {
    std::vector<std::string> args;
    const char* user;
    std::string file;
  } cases[] = {
      {{"dnl", "T1", file, "Leser.dta"}, "KELDRONAdmin", file},
      {{"UPL", "T1", "b.dta", "x/y/Archiv/b.dta"}, "Archiv", "b.dta"},
      {{"UPL", "T1", "b.dta", "b.dta"}, "unknown", "b.dta"},
      // The conversation ended before the list was read: no directory known.
      {{"DNLA", "T1", dir.string() + "/", "xxx"}, "unknown", dir.string() + "/"},
  };
  for (const Case& c : cases) {
    RecordingAudit audit;
    RunOutcome run = RunWith(c.args, UnknownHost(), &audit);
    EXPECT_EQ(run.status, 11001);
    // Two texts are printed back to back with no newline between them; only the second becomes the
    // audit result.
    EXPECT_EQ(run.output, "Terminalname nicht gefunden!Terminalname unbekannt! Error: 11001\n");
    ASSERT_EQ(audit.rows.size(), 1u);
    EXPECT_EQ(audit.rows[0].user, c.user) << c.args[0] << " " << c.args[3];
    EXPECT_EQ(audit.rows[0].file, c.file);
    EXPECT_EQ(audit.rows[0].result, "Terminalname unbekannt! Error: 11001");
  }
}

TEST(RunFlowTest, RefusedAuditDoesNotChangeTheStatus) {
  RecordingAudit audit;
  audit.refuse = true;
  // /D is on, yet the only line checked is the sink's message, printed before the result line.
  RunOutcome run = RunWith({"UPL", "T1", "a", "b", "/D"}, NoSocket(), &audit);
  EXPECT_EQ(run.status, 10093);
  // The sink still gets the row, to keep it.
  EXPECT_EQ(audit.rows.size(), 1u);
  EXPECT_NE(run.output.find("refused\nSocket konnte nicht erzeugt werden! Socketerror: 10093\n"),
            std::string::npos)
      << run.output;
}

TEST(RunFlowTest, TerminalNamesUpTo49CharactersAreTried) {
  RecordingAudit audit;
  RunOutcome accepted = RunWith({"UPL", std::string(49, 'T'), "a", "b"}, UnknownHost(), &audit);
  EXPECT_EQ(accepted.status, 11001);
  ASSERT_EQ(audit.rows.size(), 1u);
  EXPECT_EQ(audit.rows[0].terminal, std::string(49, 'T'));
  // At 50 characters the run is refused with status 1 and no output, and no second audit row is
  // written.
  RunOutcome refused = RunWith({"UPL", std::string(50, 'T'), "a", "b"}, UnknownHost(), &audit);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(audit.rows.size(), 1u);
}

// A terminal that gives these replies.
termlink::ScriptedTerminal Replying(const std::vector<std::string>& replies) {
  termlink::ScriptedTerminal terminal;
  for (const std::string& reply : replies) terminal.AddReceive(reply);
  return terminal;
}

TEST(RunFlowTest, DownloadAllAuditRowNamesTheFileItEndedAt) {
  util::ScratchDir scratch;
  // dir is joined directly to file names below, so it must end in a separator.
  const std::string dir = scratch.Prefix();
  scratch.Put("A.dta", "aaa");
  scratch.Put("B.dta", "bb");
  scratch.Put("DNLLIST.TXT", "A.dta\nB.dta\n");
  // A greeting and two replies that let the login pass; each case appends the replies for the
  // files.
  const std::vector<std::string> login = {"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n"};
  std::vector<std::string> scriptedReplies;
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int status;
    std::string file;
  } cases[] = {
      {"every file sent",
       {"200 a\r\n", "250 A ok\r\n", "200 b\r\n", "250 B ok\r\n"},
       0,
       dir + "Alle Dta-Dateien"},
      {"the second file refused",
       {"200 a\r\n", "250 A ok\r\n", "507 voll\r\n"},
       507,
       dir + "B.dta"},
      {"the first file's end refused", {"200 a\r\n", "507 voll\r\n"}, 507, dir + "A.dta"},
      // Before any file was reached: the last file the list named.
      {"the login refused", {}, 530, dir + "B.dta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedReplies = login;
    // A case with no file replies swaps the last login reply for 530, so the login is refused
    // before any file is reached.
    if (c.replies.empty()) scriptedReplies.back() = "530 nein\r\n";
    scriptedReplies.insert(scriptedReplies.end(), c.replies.begin(), c.replies.end());
    RecordingAudit audit;
    RunOutcome run = RunWith({"DNLA", "T1", dir, "xxx"}, Replying(scriptedReplies), &audit);
    EXPECT_EQ(run.status, c.status);
    ASSERT_EQ(audit.rows.size(), 1u);
    EXPECT_EQ(audit.rows[0].file, c.file);
  }
  // No list: the directory as given.
  std::filesystem::remove(scratch.path() / "DNLLIST.TXT");
  scriptedReplies = login;
  RecordingAudit audit;
  RunOutcome run = RunWith({"DNLA", "T1", dir, "xxx"}, Replying(scriptedReplies), &audit);
  EXPECT_EQ(run.status, 98);
  ASSERT_EQ(audit.rows.size(), 1u);
  EXPECT_EQ(audit.rows[0].file, dir);
}

TEST(RunFlowTest, ExitCodes) {
  struct Case {
    int status, exitCode;
  } cases[] = {{0, 0},   {99, 99},   {1, 1},     {-1, 255}, {10061, 77},
               {256, 1}, {10240, 1}, {999, 231}, {98, 98},  {-256, 1}};
  for (const Case& c : cases) EXPECT_EQ(ExitCodeFromStatus(c.status), c.exitCode) << c.status;
}

}  // namespace
}  // namespace app
