// Each failure that the result line does not explain says why in one line on
// standard error (which argument, file or terminal, and the system's or the
// connection's reason), while standard output and the exit status stay as
// they are. One row per failure, all rows side by side (two of them wait out
// the 30-second network bound), each on a scene and address of its own.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";
const std::string kSource = kServerDir + "Leser.dta";
const std::string kAuditFailed = "Datenbankverbindung fehlgeschlagen, Fehler: -1\n";
const std::string kRefused = "Fehler Socket-Open! Error: 10061\n";

std::string Quote(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

// How a row's audit is set up.
enum class Audit {
  kWorking,            // the scene's SQLite data source
  kNoSettingsFile,     // run from a folder whose ../../Files holds no settings
  kNoOdbcIni,          // the ODBC variables unset: the system's configuration
  kUnknownDataSource,  // the settings name a data source nobody made
};

struct Row {
  std::string title;
  // The simulator's options; no terminal runs when `terminal` is false (the
  // connection is refused).
  bool terminal;
  std::vector<std::string> terminalOptions;
  // The tool's arguments; "@" stands for the scene's address.
  std::vector<std::string> args;
  Audit audit;
  // Standard error must hold a line that matches this (after "zubrinox: ").
  std::string err;
  // Standard output as a pattern, and the exit status.
  std::string out;
  int exitCode;
};

std::vector<Row> Rows() {
  const std::string usage = "\n\\*{54}\n[\\s\\S]*Befehlsformat: \n[\\s\\S]*";
  const std::string name50(50, 'T');
  return {
      {"DNL of a missing file",
       false,
       {},
       {"DNL", "@", kServerDir + "Fehlt.dta", "F.dta"},
       Audit::kWorking,
       Quote("Quelldatei " + kServerDir + "Fehlt.dta: No such file or directory"),
       "",
       255},
      {"DNLA list naming a missing file",
       true,
       {},
       {"DNLA", "@", kServerDir, "xxx"},
       Audit::kWorking,
       Quote("Quelldatei " + kServerDir + "Fehlt.dta: No such file or directory"),
       "",
       255},
      {"UPL with flag 2",
       false,
       {},
       {"UPL", "@", "a.dta", "b.dta", "2"},
       Audit::kWorking,
       Quote("Befehlszeile: Flag \"2\" ist weder 0 noch 1") + ".*",
       "",
       1},
      {"terminal name too long",
       false,
       {},
       {"UPL", name50, "a.dta", "b.dta"},
       Audit::kWorking,
       Quote("Befehlszeile: Terminalname \"" + name50 +
             "\" hat 50 Zeichen, erlaubt sind hoechstens 49"),
       "",
       1},
      {"unknown type",
       false,
       {},
       {"UPLOAD", "@", "a.dta", "b.dta"},
       Audit::kWorking,
       Quote("Befehlszeile: unbekannter TransferTyp \"UPLOAD\" (DNL, DNLA oder UPL)"),
       usage,
       99},
      {"too few arguments",
       false,
       {},
       {"DNL", "@", "a.dta"},
       Audit::kWorking,
       "Befehlszeile: 3 Argumente, noetig sind mindestens 4 .*",
       usage,
       99},
      // An empty label: the resolver refuses the name without asking a name
      // server.
      {"name look-up failure",
       false,
       {},
       {"DNL", "zx..unknown", kSource, "Leser.dta"},
       Audit::kWorking,
       "Terminal zx\\.\\.unknown: Name nicht aufzuloesen: Fehler 11001: .+",
       Quote(e2e::ToolText("Terminalname nicht gefunden!Terminalname unbekannt! Error: 11001\n")),
       11001 & 0xFF},
      {"refused connect",
       false,
       {},
       {"DNL", "@", kSource, "Leser.dta"},
       Audit::kWorking,
       "Terminal [0-9.]+ Port 5010: Verbinden fehlgeschlagen \\(Wartezeit 30 s\\): Fehler 10061: "
       "Verbindung abgelehnt.*",
       Quote(kRefused),
       77},
      {"silent terminal",
       true,
       {"--silent-at", "0"},
       {"DNL", "@", kSource, "Leser.dta"},
       Audit::kWorking,
       "Terminal [0-9.]+: keine vollstaendige Antwort, erwartet war die Begruessung des Terminals "
       "\\(Code [0-9]{3}\\) binnen 30 s: Fehler 10035: .+",
       Quote("Fehler Socket-Read! Error: 10035\n"),
       51},
      {"reset",
       true,
       {"--reset-at", "2"},
       {"DNL", "@", kSource, "Leser.dta"},
       Audit::kWorking,
       "Terminal [0-9.]+: (keine vollstaendige Antwort, erwartet war die Antwort auf PASS|Senden "
       "von PASS fehlgeschlagen).*: Fehler 10054: Verbindung vom Terminal zurueckgesetzt",
       "(Fehler Socket-Read|Write Error: 10054Fehler Socket-Write)! Error: 10054\n",
       70},
      // The terminal stops reading a download larger than the loopback's
      // buffers: the send's wait for room runs out.
      {"send timeout",
       true,
       {"--data-fault-at", "3:silent:100000"},
       {"DNL", "@", kServerDir + "Gross.dta", "Gross.dta"},
       Audit::kWorking,
       "Terminal [0-9.]+: Download von " + Quote(kServerDir + "Gross.dta") +
           " abgebrochen \\(Wartezeit 30 s\\): Fehler 10053: .+",
       Quote("Write Error: 10053Fehler Socket-Write! Error: 10053\n"),
       10053 & 0xFF},
      // An upload that stalls in its data names the destination and the
      // stream's progress rule as well as the wait. (A terminal that stays
      // silent, not one that resets: a reset can meet the UPLOADFILE command's
      // own send.)
      {"upload stalled",
       true,
       {"--data-fault-at", "3:silent:40"},
       {"UPL", "@", "U.dta", kServerDir + "U.dta"},
       Audit::kWorking,
       "Terminal [0-9.]+: Upload nach " + Quote(kServerDir + "U.dta") +
           " abgebrochen \\(Wartezeit 30 s, mindestens 100 Bytes je 60 s\\): Fehler 10035: .+",
       Quote("Fehler Socket-Read! Error: 10035\n"),
       51},
      {"audit: no settings file",
       false,
       {},
       {"DNL", "@", kSource, "Leser.dta"},
       Audit::kNoSettingsFile,
       "Audit: Einstellungen lesen fehlgeschlagen: .*Quandrix\\.Ini: .+",
       Quote(kAuditFailed + kRefused),
       77},
      {"audit: no ODBCINI",
       false,
       {},
       {"DNL", "@", kSource, "Leser.dta"},
       Audit::kNoOdbcIni,
       "Audit: Verbinden mit Datenquelle \"[^\"]+\" fehlgeschlagen, SQLSTATE .+",
       Quote(kAuditFailed + kRefused),
       77},
      {"audit: unknown data source",
       false,
       {},
       {"DNL", "@", kSource, "Leser.dta"},
       Audit::kUnknownDataSource,
       "Audit: Verbinden mit Datenquelle \"Niemand\" fehlgeschlagen, SQLSTATE IM002.+",
       Quote(kAuditFailed + kRefused),
       77},
  };
}

// Runs one row on its own scene and checks it.
void RunRow(const Row& row, int attempt) {
  SCOPED_TRACE(row.title);
  e2e::Scene scene(attempt * 4);
  e2e::Sandbox& box = scene.sandbox();
  ASSERT_TRUE(scene.SetUpAudit());
  if (row.terminal) {
    ASSERT_TRUE(scene.StartTerminal(row.terminalOptions));
  }
  box.WriteFile(scene.WorkPath(kSource), "data");
  box.WriteFile(scene.TerminalPath("U.dta"), std::string(600, 'u'));
  box.WriteFile(scene.WorkPath(kServerDir + "A.dta"), "alpha");
  box.WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), "A.dta\nFehlt.dta\n");
  if (row.title == "send timeout") {
    box.WriteFile(scene.WorkPath(kServerDir + "Gross.dta"), std::string(64u << 20, 'g'));
  }
  if (row.audit == Audit::kUnknownDataSource) box.WriteSettings("u", "p", "s", "Niemand");

  std::vector<std::string> args = row.args;
  for (std::string& arg : args) {
    if (arg == "@") arg = scene.address();
  }
  const std::string program = e2e::BuildDir() + "/zubrinox";
  RunResult run;
  switch (row.audit) {
    case Audit::kWorking:
    case Audit::kUnknownDataSource:
      run = scene.RunTool(args);
      break;
    case Audit::kNoSettingsFile: {
      // One level too deep: ../../Files holds nothing.
      const std::string sub = box.work() + "/sub";
      box.WriteFile(sub + scene.WorkPath(kSource).substr(box.work().size()), "data");
      util::RunProgram(program, args, sub, e2e::OdbcEnvironment(box.root() + "/odbc"), 90000, &run);
      break;
    }
    case Audit::kNoOdbcIni:
      util::RunProgram(program, args, box.work(), {"HOME=" + box.root()}, 90000, &run);
      break;
  }
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, row.exitCode);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(row.out))) << run.out;
  std::regex line("zubrinox: " + row.err);
  bool found = false;
  size_t start = 0;
  while (start < run.err.size()) {
    size_t end = run.err.find('\n', start);
    if (end == std::string::npos) end = run.err.size();
    found = found || std::regex_match(run.err.substr(start, end - start), line);
    start = end + 1;
  }
  EXPECT_TRUE(found) << "stderr:\n" << run.err;
  // stderr holds whole lines of the tool's own only.
  EXPECT_TRUE(run.err.empty() || run.err.back() == '\n') << run.err;
}

TEST(DiagnosticsTest, EachFailureSaysWhyOnStandardError) {
  const std::vector<Row> rows = Rows();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < rows.size(); ++i) {
    threads.emplace_back([&rows, i] { RunRow(rows[i], static_cast<int>(i)); });
  }
  for (std::thread& t : threads) t.join();
}

// /D adds to standard output only: standard error stays the same.
TEST(DiagnosticsTest, VerboseSwitchLeavesStandardErrorAlone) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.SetUpAudit());
  RunResult plain = scene.RunTool({"UPL", "T1", "a.dta", "b.dta", "2"});
  RunResult verbose = scene.RunTool({"UPL", "T1", "a.dta", "b.dta", "2", "/D"});
  EXPECT_EQ(plain.err, verbose.err);
  EXPECT_NE(plain.err, "");
  scene.sandbox().WriteFile(scene.WorkPath(kSource), "data");
  RunResult refused = scene.RunTool({"DNL", scene.address(), kSource, "Leser.dta"});
  RunResult refusedVerbose = scene.RunTool({"DNL", scene.address(), kSource, "Leser.dta", "/D"});
  EXPECT_EQ(refused.err, refusedVerbose.err);
  EXPECT_NE(refused.err, "");
}

}  // namespace
