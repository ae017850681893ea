#include "app/run_flow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "link/scripted_channel.h"
#include "util/testing/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A connection whose terminal name never resolves.
class UnknownHostChannel : public termlink::Channel {
 public:
  int SetAddress(const std::string&) override { return 10022; }
  int ResolveHost(const std::string&) override { return 11001; }
  int SetPort(uint16_t) override { return 0; }
  int SetTimeout(int) override { return 0; }
  int Connect() override { return 10049; }
  int Send(const void*, int, int) override { return -1; }
  int Receive(void*, int, int) override { return -1; }
  int ReceiveWithin(void*, int, int, int) override { return -1; }
  int Close() override { return 0; }
  int LastError() override { return 11001; }
};

int CreateUnknownHostChannel(std::unique_ptr<termlink::Channel>* channel) {
  *channel = std::make_unique<UnknownHostChannel>();
  return 0;
}

int FailToCreateChannel(std::unique_ptr<termlink::Channel>* channel) {
  channel->reset();
  return 10093;
}

struct AuditRow {
  std::string user, type, file, terminal, result;
};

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
  transfer::TransferContext context;
};

RunOutcome RunWith(std::vector<std::string> args, termlink::ChannelFactory factory,
                   AuditSink* audit) {
  RunOutcome run;
  util::CapturedConsole console;
  run.context.console = console.file();
  RunServices services;
  services.createChannel = factory;
  services.audit = audit;
  args.insert(args.begin(), "zubrinox");
  run.status = RunTransfer(args, run.context, services);
  run.output = console.Text();
  run.context.console = nullptr;
  return run;
}

TEST(RunFlowTest, ChannelThatCannotBeCreated) {
  RecordingAudit audit;
  RunOutcome run = RunWith({"UPL", "T1", "a.dta", "C:\\Daten\\KELDRONAdmin\\a.dta"},
                           FailToCreateChannel, &audit);
  EXPECT_EQ(run.status, 10093);
  EXPECT_EQ(run.output, "Socket konnte nicht erzeugt werden! Socketerror: 10093\n");
  ASSERT_EQ(audit.rows.size(), 1u);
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
    RunOutcome run = RunWith(c.args, CreateUnknownHostChannel, &audit);
    EXPECT_EQ(run.status, 11001);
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
  RunOutcome run = RunWith({"UPL", "T1", "a", "b", "/D"}, FailToCreateChannel, &audit);
  EXPECT_EQ(run.status, 10093);
  // The sink still gets the row, to keep it.
  EXPECT_EQ(audit.rows.size(), 1u);
  EXPECT_NE(run.output.find("refused\nSocket konnte nicht erzeugt werden! Socketerror: 10093\n"),
            std::string::npos)
      << run.output;
}

TEST(RunFlowTest, TerminalNamesUpTo49CharactersAreTried) {
  RecordingAudit audit;
  RunOutcome accepted =
      RunWith({"UPL", std::string(49, 'T'), "a", "b"}, CreateUnknownHostChannel, &audit);
  EXPECT_EQ(accepted.status, 11001);
  ASSERT_EQ(audit.rows.size(), 1u);
  EXPECT_EQ(audit.rows[0].terminal, std::string(49, 'T'));
  RunOutcome refused =
      RunWith({"UPL", std::string(50, 'T'), "a", "b"}, CreateUnknownHostChannel, &audit);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(audit.rows.size(), 1u);
}

// The replies the scripted terminal of the next run gives.
std::vector<std::string> scriptedReplies;

int CreateScriptedChannel(std::unique_ptr<termlink::Channel>* channel) {
  auto scripted = std::make_unique<termlink::ScriptedChannel>();
  for (const std::string& reply : scriptedReplies) scripted->AddReceive(reply);
  *channel = std::move(scripted);
  return 0;
}

TEST(RunFlowTest, DownloadAllAuditRowNamesTheFileItEndedAt) {
  util::ScratchDir scratch;
  const std::string dir = scratch.Prefix();
  scratch.Put("A.dta", "aaa");
  scratch.Put("B.dta", "bb");
  scratch.Put("DNLLIST.TXT", "A.dta\nB.dta\n");
  const std::vector<std::string> login = {"200 hallo\r\n", "331 ok\r\n", "230 ok\r\n"};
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
    if (c.replies.empty()) scriptedReplies.back() = "530 nein\r\n";
    scriptedReplies.insert(scriptedReplies.end(), c.replies.begin(), c.replies.end());
    RecordingAudit audit;
    RunOutcome run = RunWith({"DNLA", "T1", dir, "xxx"}, CreateScriptedChannel, &audit);
    EXPECT_EQ(run.status, c.status);
    ASSERT_EQ(audit.rows.size(), 1u);
    EXPECT_EQ(audit.rows[0].file, c.file);
  }
  // No list: the directory as given.
  std::filesystem::remove(scratch.path() / "DNLLIST.TXT");
  scriptedReplies = login;
  RecordingAudit audit;
  RunOutcome run = RunWith({"DNLA", "T1", dir, "xxx"}, CreateScriptedChannel, &audit);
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
