// A site's nightly collection: 56 terminals, each a simulator on its own
// loopback address (healthy ones, silent ones, ones that refuse the login
// or the connection, send a bad CRC or miss a file), run through
// zubrinox-batch into one SQLite audit database with the report views. The
// summary, the exit status, the failed jobs on standard error, the files
// moved and the views' verdicts are checked; the summary and the time it
// took are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerFile = ".\\Files\\Site\\Stamm\\Leser.dta";
const std::string kOldFailure = "Fehler Socket-Open! Error: 10061";

// One kind of terminal at the site, and what its job must give.
struct Kind {
  const char* name;
  int count;
  // The job: type, source, destination (N: the terminal's number), flag.
  const char* type;
  std::string source;
  std::string destination;
  const char* flag;
  // Simulator options; no simulator at all when listening is false.
  bool listening;
  std::vector<std::string> options;
  // The expected exit status and result line ({date} as in the destination).
  int status;
  std::string result;
  // Whether the run leaves an audit row.
  bool row;
};

const std::string kUploadResult = "Datei \"Upload\\TN_{date}.dta\" erfolgreich gespeichert";

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds{
      {"download",
       20,
       "DNL",
       kServerFile,
       "Leser.dta",
       "",
       true,
       {"--strict"},
       0,
       "250 Datei Leser.dta gespeichert",
       true},
      {"upload",
       16,
       "UPL",
       "Buchung.dta",
       "Upload\\TN_{date}.dta",
       "1",
       true,
       {},
       0,
       kUploadResult,
       true},
      {"silent",
       4,
       "DNL",
       kServerFile,
       "Leser.dta",
       "",
       true,
       {"--silent-at", "0"},
       51,
       "Fehler Socket-Read! Error: 10035",
       true},
      {"login refused",
       4,
       "DNL",
       kServerFile,
       "Leser.dta",
       "",
       true,
       {"--reply-at", "2:530"},
       18,
       "530 scripted",
       true},
      {"connection refused",
       4,
       "DNL",
       kServerFile,
       "Leser.dta",
       "",
       false,
       {},
       77,
       "Fehler Socket-Open! Error: 10061",
       true},
      {"bad CRC",
       4,
       "UPL",
       "Buchung.dta",
       "Upload\\TN_{date}.dta",
       "0",
       true,
       {"--corrupt-upload-crc"},
       99,
       "ERROR: Längenangabe oder CRC stimmt nicht überein!",
       true},
      {"missing on the terminal",
       2,
       "UPL",
       "Fehlt.dta",
       "Upload\\TN_{date}.dta",
       "",
       true,
       {},
       38,
       "550 file not found",
       true},
      {"missing on the server",
       2,
       "DNL",
       ".\\Files\\Site\\Stamm\\Fehlt.dta",
       "Leser.dta",
       "",
       true,
       {},
       255,
       "",
       false},
  };
  return kinds;
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Runs sql on the SQLite file database; the rows as "a|b|..." lines.
Lines Query(const std::string& database, const std::string& sql) {
  RunResult query;
  e2e::RunProgram("sqlite3", {"-bail", "-separator", "|", database, sql}, "", {}, 60000, &query);
  EXPECT_EQ(query.exitCode, 0) << query.err;
  return SplitLines(query.out);
}

// One terminal of the site.
struct Site {
  const Kind* kind;
  int number;
  std::string address;
  std::unique_ptr<e2e::Terminal> terminal;
};

TEST(BatchSiteTest, NightlyCollectionOfFiftySixTerminals) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.SetUpAudit());
  Sandbox& sandbox = scene.sandbox();
  const std::string database = sandbox.root() + "/audit.db";
  {
    RunResult views;
    e2e::RunProgram(
        "sh",
        {"-c", "sqlite3 -bail \"$1\" <\"$2\"", "sh", database,
         std::string(ZUBRINOX_SOURCE_DIR) + "/audit/sql/sqlite/o2008transprot_views.sql"},
        "", {}, 60000, &views);
    ASSERT_EQ(views.exitCode, 0) << views.err;
  }
  sandbox.WriteFile(scene.WorkPath(e2e::ReplaceAll(kServerFile, "\\", "/")), "4711;Meier;0815\r\n");
  Sandbox::MakeDir(scene.WorkPath("Upload"));

  // The terminals, each on an address of its own (one another test holds is
  // skipped), with yesterday's run in the audit: the opposite outcome of
  // tonight's, so that the views must pick the last run.
  std::vector<Site> site;
  std::set<std::string> taken;
  std::string history;
  int attempt = 0;
  for (const Kind& kind : Kinds()) {
    for (int i = 0; i < kind.count; ++i) {
      Site s{&kind, static_cast<int>(site.size()) + 1, "", nullptr};
      std::string dir = sandbox.root() + "/terminals/T" + std::to_string(s.number);
      Sandbox::MakeDir(dir);
      sandbox.WriteFile(dir + "/Buchung.dta", "0815;" + std::to_string(s.number) + ";K\n");
      for (std::string error;; ++attempt) {
        ASSERT_LT(attempt, 400) << "no free loopback address: " << error;
        s.address = e2e::AddressForTest(attempt);
        if (!taken.insert(s.address).second) continue;
        if (!kind.listening) break;
        s.terminal = std::make_unique<e2e::Terminal>();
        if (s.terminal->Start(s.address, 5010, dir, dir + ".log", kind.options, &error) == 0) break;
        ASSERT_NE(error.find("Address already in use"), std::string::npos) << error;
      }
      ++attempt;
      bool good = kind.status == 0;
      std::string old = good ? kOldFailure
                             : (std::string(kind.type) == "UPL"
                                    ? "Datei \"Upload\\old.dta\" erfolgreich gespeichert"
                                    : "250 Datei Leser.dta gespeichert");
      history += "INSERT INTO O2008TRANSPROT VALUES ('2000-01-01 02:00:00', 'x', '" +
                 std::string(kind.type) + "', 'x', '" + s.address + "', '" + old + "');\n";
      site.push_back(std::move(s));
    }
  }
  ASSERT_GE(site.size(), 50u);
  ASSERT_EQ(Query(database, history), Lines{});

  std::string jobs =
      "# The site's nightly collection\n# type\tterminal\tsource\tdestination\tflag\n";
  for (const Site& s : site) {
    jobs += std::string(s.kind->type) + "\t" + s.address + "\t" + s.kind->source + "\t" +
            e2e::ReplaceAll(s.kind->destination, "TN", "T" + std::to_string(s.number)) +
            (*s.kind->flag != '\0' ? std::string("\t") + s.kind->flag : "") + "\n";
  }
  sandbox.WriteFile(sandbox.root() + "/site.jobs", jobs);

  const std::string day = e2e::Today();
  auto start = std::chrono::steady_clock::now();
  RunResult run = scene.RunInWork(
      e2e::BuildDir() + "/zubrinox-batch",
      {sandbox.root() + "/site.jobs", "-p", e2e::BuildDir() + "/zubrinox"}, {}, 300000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "zubrinox-batch, " << site.size() << " terminals, -j 8: " << seconds
            << " s, exit status " << run.exitCode << "\n"
            << run.out << std::flush;
  if (e2e::Today() != day) GTEST_SKIP() << "the run went past midnight";

  // The summary: every job in job-file order, with the tool's status and
  // result line; the seconds are whole and the silent ones waited 30 s.
  Lines summary = SplitLines(run.out);
  ASSERT_EQ(summary.size(), site.size() + 1) << run.out;
  EXPECT_EQ(summary[0], "terminal\ttype\tstatus\tresult\tseconds");
  Lines failed;
  Lines expectedLastRuns;
  Lines expectedFailed;
  for (size_t i = 0; i < site.size(); ++i) {
    const Site& s = site[i];
    const Kind& kind = *s.kind;
    SCOPED_TRACE(std::string(kind.name) + " " + s.address);
    std::string tn = "T" + std::to_string(s.number);
    std::string result = e2e::ReplaceAll(e2e::ReplaceAll(kind.result, "TN", tn), "{date}", day);
    std::string prefix =
        s.address + "\t" + kind.type + "\t" + std::to_string(kind.status) + "\t" + result + "\t";
    ASSERT_EQ(summary[i + 1].substr(0, prefix.size()), prefix);
    int took = std::stoi(summary[i + 1].substr(prefix.size()));
    if (std::string(kind.name) == "silent") {
      EXPECT_GE(took, 29);
    } else {
      EXPECT_LE(took, 10);
    }
    // The files moved.
    std::string uploaded = scene.WorkPath("Upload\\" + tn + "_" + day + ".dta");
    std::string terminalDir = sandbox.root() + "/terminals/" + tn;
    if (std::string(kind.name) == "upload") {
      EXPECT_EQ(Sandbox::ReadFile(uploaded), "0815;" + std::to_string(s.number) + ";K\r\n");
      EXPECT_FALSE(Sandbox::Exists(terminalDir + "/Buchung.dta"));
    } else {
      EXPECT_FALSE(Sandbox::Exists(uploaded));
    }
    EXPECT_EQ(Sandbox::Exists(terminalDir + "/Leser.dta"), std::string(kind.name) == "download");

    bool good = kind.status == 0;
    if (!good) {
      failed.push_back("zubrinox-batch: Zeile " + std::to_string(i + 3) + " " + kind.type + " " +
                       s.address + " status " + std::to_string(kind.status) + ": " + result);
    }
    // The views: tonight's run where it left a row, else yesterday's.
    bool lastGood = kind.row ? good : !good;
    expectedLastRuns.push_back(s.address + "|" + (lastGood ? "1" : "0"));
    if (!lastGood) expectedFailed.push_back(s.address + "|" + result);
  }
  EXPECT_EQ(run.exitCode, 1);
  // Standard error: the tool's own lines per job, then the failed jobs.
  Lines err = SplitLines(run.err);
  std::string heading = "zubrinox-batch: " + std::to_string(failed.size()) + " von " +
                        std::to_string(site.size()) + " Jobs fehlgeschlagen:";
  auto at = std::find(err.begin(), err.end(), heading);
  ASSERT_NE(at, err.end()) << run.err;
  EXPECT_EQ(Lines(at + 1, err.end()), failed);

  // The audit: one row per run that reached the dialogue, beside yesterday's.
  size_t rows = 0;
  for (const Kind& kind : Kinds()) rows += kind.row ? kind.count : 0;
  EXPECT_EQ(Query(database, "SELECT COUNT(*) FROM O2008TRANSPROT WHERE TrsUsr <> 'x'"),
            Lines{std::to_string(rows)});
  std::sort(expectedLastRuns.begin(), expectedLastRuns.end());
  std::sort(expectedFailed.begin(), expectedFailed.end());
  EXPECT_EQ(Query(database, "SELECT TrsTrm, Success FROM O2008LASTRUN ORDER BY TrsTrm"),
            expectedLastRuns);
  EXPECT_EQ(Query(database, "SELECT TrsTrm, TrsSta FROM O2008FAILED ORDER BY TrsTrm"),
            expectedFailed);
}

}  // namespace
