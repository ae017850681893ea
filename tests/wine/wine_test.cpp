// The Windows build of the tool under Wine. This program also holds the
// end-to-end tests of tests/e2e_test.cpp: the environment set below has the
// harness run zubrinox.exe instead of the Linux tool, with the same
// expectations (one table left out, see main). The tests here check what the
// Windows build does in its own way: the whole status as exit code, CR LF
// console lines, text-mode lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";

// Runs every tool start of this program in the Wine prefix the test fixture
// prepared, headless and quiet.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("ZUBRINOX_TOOL", (std::string(ZUBRINOX_WINE) + " " + ZUBRINOX_WINE_TOOL).c_str(), 1);
    ::setenv("ZUBRINOX_TOOL_CONSOLE", "crlf", 1);
    ::setenv("ZUBRINOX_TOOL_TEXTS", "cp1252", 1);
    ::setenv("ZUBRINOX_SCHEMA_EXTENSION", ZUBRINOX_SCHEMA_EXTENSION32, 1);
    ::setenv("WINEPREFIX", ZUBRINOX_WINE_PREFIX, 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      ::setenv("HOME", (std::string(ZUBRINOX_WINE_PREFIX) + ".home").c_str(), 1);
    }
  }
};

// A path as Windows programs see it (Wine's drive Z: is /).
std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string WindowsToolPath() { return WindowsPath(ZUBRINOX_WINE_TOOL); }

// Runs the tool with args from cmd.exe, a Windows parent that sees the whole
// exit code (a Linux parent of Wine sees only its low 8 bits); returns the
// code cmd printed.
std::string WholeExitCode(e2e::Scene& scene, const std::vector<std::string>& args) {
  std::string line = WindowsToolPath();
  for (const std::string& arg : args) line += " " + arg;
  line += " & echo %ERRORLEVEL%";
  RunResult run = scene.RunInWork(ZUBRINOX_WINE, {"cmd", "/c", line});
  EXPECT_FALSE(run.timedOut);
  std::smatch code;
  static const std::regex kLastLine("(?:^|\n)(-?[0-9]+)\r\n$");
  if (!std::regex_search(run.out, code, kLastLine)) return "no exit code in: " + run.out;
  return code[1];
}

TEST(WineTest, ExitCodeIsTheWholeStatus) {
  struct Case {
    const char* title;
    std::vector<std::string> terminalOptions;  // no terminal when empty
    std::vector<std::string> args;             // "@" stands for the terminal's address
    std::string exitCode;
  };
  const std::string file = kServerDir + "Leser.dta";
  const Case cases[] = {
      {"refused connection", {}, {"DNL", "@", file, "Leser.dta"}, "10061"},
      {"reply code", {"--reply-at", "0:500"}, {"DNL", "@", file, "Leser.dta"}, "500"},
      // The Linux build exits 1 here; a Linux parent of Wine would see 0.
      {"reply code with low byte 0",
       {"--reply-at", "3:512"},
       {"DNL", "@", file, "Leser.dta"},
       "512"},
      {"success", {"--once"}, {"DNL", "@", file, "Leser.dta"}, "0"},
      {"file that cannot be sized", {}, {"DNL", "@", kServerDir + "Fehlt.dta", "x"}, "-1"},
      {"bad command line", {}, {"DNL"}, "99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.SetUpAudit());
    if (!c.terminalOptions.empty()) {
      ASSERT_TRUE(scene.StartTerminal(c.terminalOptions));
    }
    scene.sandbox().WriteFile(scene.WorkPath(file), "Leser 1\r\n");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "@") arg = scene.address();
    }
    EXPECT_EQ(WholeExitCode(scene, args), c.exitCode);
  }
}

TEST(WineTest, ConsoleLinesEndInCrLf) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready());
  scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "Leser 1\r\n");
  RunResult run = scene.RunInWork(ZUBRINOX_WINE, {ZUBRINOX_WINE_TOOL, "DNL", scene.address(),
                                                  kServerDir + "Leser.dta", "Leser.dta", "/D"});
  EXPECT_EQ(run.exitCode, 0);
  // Text mode puts a CR before every LF the tool writes: also before the LF
  // of the start line's own "\n\r" ending and after a reply's own CR.
  static const std::regex kStart("Start Transfer - [0-9]{14}\r\n\r[\\s\\S]*");
  static const std::regex kEnd(
      "[\\s\\S]*\r\nTerminalantwort: 250 Datei Leser.dta gespeichert\r\r\n\r\n"
      "Ende Transfer - [0-9]{14}250 Datei Leser.dta gespeichert\r\n");
  EXPECT_TRUE(std::regex_match(run.out, kStart)) << run.out;
  EXPECT_TRUE(std::regex_match(run.out, kEnd)) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(WineTest, BrokenConnectionsAreReported) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> out;  // any of these
    int exitCode;                  // the low 8 bits a Linux parent of Wine sees
  };
  const Case cases[] = {
      {{"--close-at", "2"}, {"Fehler Socket-Read! Error: 10035\n"}, 10035 & 0xFF},
      // A reset once the greeting is in. Windows reports it (10054); Wine 8
      // loses it: its server takes the socket's error, and the receive then
      // sees an orderly close.
      {{"--reset-at", "1"},
       {"Fehler Socket-Read! Error: 10054\n", "Fehler Socket-Read! Error: 10035\n"},
       -1},
      {{"--oversized-at", "1:1048576"}, {std::string(323, 'X') + "\n"}, 231},
      {{"--silent-at", "2"}, {"Fehler Socket-Read! Error: 10035\n"}, 10035 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready(c.options));
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "Leser 1\r\n");
    RunResult run = scene.RunTool({"DNL", scene.address(), kServerDir + "Leser.dta", "Leser.dta"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(std::find(c.out.begin(), c.out.end(), run.out), c.out.end()) << run.out;
    if (c.exitCode >= 0) {
      EXPECT_EQ(run.exitCode, c.exitCode);
    } else {
      EXPECT_TRUE(run.exitCode == (10054 & 0xFF) || run.exitCode == (10035 & 0xFF)) << run.exitCode;
    }
    EXPECT_FALSE(Sandbox::Exists(scene.TerminalPath("Leser.dta")));
    EXPECT_EQ(scene.AuditRows().size(), 1u);
  }
}

TEST(WineTest, TextsAreSingleByteOnTheConsoleAndInTheAuditRow) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready({"--corrupt-upload-crc"}));
  scene.sandbox().WriteFile(scene.TerminalPath("B.dta"), "Buchung 1\n");
  RunResult run = scene.RunTool({"UPL", scene.address(), "B.dta", "Upload\\B.dta", "0"});
  // Code page 1252: E4 for a-umlaut, FC for u-umlaut, one byte each.
  const std::string message =
      "ERROR: L\xe4ngenangabe oder CRC stimmt nicht \xfc"
      "berein!";
  EXPECT_EQ(run.out, message + "\n");
  EXPECT_EQ(run.exitCode, 99);
  EXPECT_EQ(scene.AuditRows(),
            std::vector<std::string>{scene.AuditRow("Upload", "UPL", "B.dta", message)});
}

// A delete flag other than 0 or 1 ends the run before it connects; under /D
// the tool says why, in code page 1252 (F6 for o-umlaut), not in UTF-8. Its
// line on standard error is plain ASCII.
TEST(WineTest, BadDeleteFlagIsSaidInTheSingleByteCodePage) {
  for (const char* flag : {"2", "-1"}) {
    SCOPED_TRACE(flag);
    e2e::Scene scene;
    ASSERT_TRUE(scene.SetUpAudit());
    RunResult run = scene.RunTool({"UPL", scene.address(), "U.dta", "Upload\\U.dta", flag, "/D"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, "falsches L\xf6schFlag !!!\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string("zubrinox: Befehlszeile: Flag \"") + flag +
                           "\" ist weder 0 noch 1 (1 = Terminal-Datei nach dem Upload loeschen)\n");
    EXPECT_EQ(scene.AuditRows(), std::vector<std::string>{});
  }
}

// The zip's batch example, zubrinox-batch.cmd, as an operator has it: in a
// program folder beside zubrinox.exe, started by cmd.exe in the working
// folder with a job file written on Windows.
class BatchExample {
 public:
  explicit BatchExample(e2e::Scene& scene) : scene_(scene) {
    const std::string folder = scene.sandbox().root() + "/Programme";
    Sandbox::MakeDir(folder);
    scene.sandbox().WriteFile(folder + "/zubrinox.exe", Sandbox::ReadFile(ZUBRINOX_WINE_TOOL));
    scene.sandbox().WriteFile(folder + "/zubrinox-batch.cmd",
                              Sandbox::ReadFile(ZUBRINOX_WINE_BATCH));
    script_ = WindowsPath(folder + "/zubrinox-batch.cmd");
  }

  // Writes the job file; returns its path as the script names it.
  std::string WriteJobs(const std::string& jobs) {
    const std::string path = scene_.sandbox().root() + "/jobs.txt";
    scene_.sandbox().WriteFile(path, jobs);
    return WindowsPath(path);
  }

  // Runs the script with args; the exit code is its errorlevel (0, 1 or 2).
  RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"cmd", "/c", script_};
    line.insert(line.end(), args.begin(), args.end());
    RunResult run = scene_.RunInWork(ZUBRINOX_WINE, line);
    EXPECT_FALSE(run.timedOut);
    return run;
  }

 private:
  e2e::Scene& scene_;
  std::string script_;
};

// Four jobs between comments, an empty line and tabs: two succeed, one meets
// a terminal that refuses the login, one names a missing file. Every job
// runs; the summary and the errorlevel say which failed.
TEST(WineTest, BatchExampleRunsEveryJobAndNamesTheFailedOnes) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready());
  e2e::Scene refusing(1);
  ASSERT_TRUE(refusing.StartTerminal({"--reply-at", "1:530"}));
  scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "Leser 1\r\n");
  scene.sandbox().WriteFile(scene.TerminalPath("B.dta"), "Buchung 1");
  const std::string& terminal = scene.address();
  BatchExample batch(scene);
  const std::string jobs = batch.WriteJobs(
      "# Nachtlauf\r\n"
      "DNL  " +
      terminal + "  " + kServerDir +
      "Leser.dta  Leser.dta\r\n"
      "\r\n"
      "   # UPL mit Datum im Ziel\r\n"
      "UPL\t" +
      terminal +
      "\tB.dta\tUpload\\B-{date}.dta\t0\r\n"
      "DNL " +
      refusing.address() + " " + kServerDir +
      "Leser.dta Leser.dta\r\n"
      "DNL " +
      terminal + " " + kServerDir + "Fehlt.dta Fehlt.dta\r\n");

  const std::string before = e2e::Today();
  RunResult run = batch.Run({jobs});
  const std::string after = e2e::Today();

  // {date} is the day the script ran (a run over midnight may take either).
  std::vector<std::string> uploads = Sandbox::List(scene.WorkPath("Upload"));
  ASSERT_EQ(uploads.size(), 1u);
  const std::string stored = uploads[0];
  EXPECT_TRUE(stored == "B-" + before + ".dta" || stored == "B-" + after + ".dta") << stored;
  EXPECT_EQ(Sandbox::ReadFile(scene.WorkPath("Upload/" + stored)), "Buchung 1");
  EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath("Leser.dta")), "Leser 1\r\n");

  const std::string refused = "530 scripted";
  EXPECT_EQ(run.out, "terminal\ttype\tstatus\tresult\r\n" + terminal +
                         "\tDNL\t0\t250 Datei Leser.dta gespeichert\r\n" + terminal +
                         "\tUPL\t0\tDatei \"Upload\\" + stored + "\" erfolgreich gespeichert\r\n" +
                         refusing.address() + "\tDNL\t530\t" + refused + "\r\n" + terminal +
                         "\tDNL\t-1\t\r\n");
  EXPECT_EQ(run.err, "zubrinox-batch: Job 4 (" + terminal + "): zubrinox: Quelldatei " +
                         kServerDir +
                         "Fehlt.dta: No such file or directory\r\n"
                         "zubrinox-batch: 2 von 4 Jobs fehlgeschlagen:\r\n"
                         "zubrinox-batch: Job 3 DNL " +
                         refusing.address() + " status 530: " + refused +
                         "\r\n"
                         "zubrinox-batch: Job 4 DNL " +
                         terminal + " status -1:\r\n");
  EXPECT_EQ(run.exitCode, 1);
  // The jobs ran in the working folder: its settings reached the audit.
  EXPECT_EQ(scene.AuditRows().size(), 3u);
}

// A job file or command line the script cannot take runs no job at all.
TEST(WineTest, BatchExampleRefusesABadJobFileWhole) {
  struct Case {
    const char* title;
    std::string jobs;  // "@" stands for the terminal's address
    std::vector<std::string> options;
    std::string err;  // "$" stands for the job file's path
  };
  const std::string good = "DNL @ " + kServerDir + "Leser.dta Leser.dta\r\n";
  const std::string fields = ": 4 oder 5 Felder erwartet (TYP TERMINAL QUELLE ZIEL [FLAG]), ";
  const Case cases[] = {
      {"too few fields",
       good + "DNL @ Leser.dta\r\n",
       {},
       "zubrinox-batch: $: Job 2 (DNL @)" + fields + "weniger gefunden\r\n"},
      {"too many fields",
       good + "UPL @ B.dta Upload\\B.dta 0 1\r\n",
       {},
       "zubrinox-batch: $: Job 2 (UPL @)" + fields + "mehr gefunden\r\n"},
      {"comments only", "# DNL @ a b\r\n\r\n", {}, "zubrinox-batch: $: keine Jobs\r\n"},
      {"date not YYYYMMDD",
       good,
       {"-d", "2026-12-01"},
       "zubrinox-batch: -d braucht ein Datum JJJJMMTT: 2026-12-01\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "Leser 1\r\n");
    BatchExample batch(scene);
    const std::string path = batch.WriteJobs(e2e::ReplaceAll(c.jobs, "@", scene.address()));
    std::vector<std::string> args = c.options;
    args.push_back(path);
    RunResult run = batch.Run(args);
    EXPECT_EQ(run.err, e2e::ReplaceAll(e2e::ReplaceAll(c.err, "@", scene.address()), "$", path));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(scene.terminal().Commands(), std::vector<std::string>{});
  }
}

TEST(WineTest, DownloadListEndsAtTextEndMark) {
  // A text-mode reader on Windows stops at Ctrl-Z, as older editors ended
  // their files with it.
  struct Case {
    const char* title;
    std::string list;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"mark after the last line", "A.dta\r\nB.dta\r\n\x1a", {"A.dta", "B.dta"}},
      {"mark in the middle",
       "A.dta\r\n\x1a"
       "B.dta\r\n",
       {"A.dta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), c.list);
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "A.dta"), "alpha\r\n");
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "B.dta"), "bravo\r\n");
    RunResult run = scene.RunTool({"DNLA", scene.address(), kServerDir, "xxx"});
    EXPECT_EQ(run.out, "250 Datei " + c.stored.back() + " gespeichert\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Sandbox::List(scene.sandbox().terminalDir()), c.stored);
    EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath("A.dta")), "alpha\r\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WineEnvironment);
  // The end-to-end case table of broken connections expects the reset's
  // 10054, which Wine loses; WineTest.BrokenConnectionsAreReported holds the
  // same cases for this platform. Left out of the listing too.
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-" : ":";
  filter += "E2eTest.BrokenConnectionsAreReported";
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
