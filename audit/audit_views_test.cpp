// The report views of audit/sql (O2008LASTRUN, O2008FAILED) on real
// databases: a SQLite file and the PostgreSQL test server (started by the
// ctest fixture, audit/testing/pg_cluster.sh). One table of terminals, each
// with its history of rows, and the verdict each view must give; both
// databases must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audit/testing/audit_backend.h"
#include "util/testing/test_support.h"

namespace audit {
namespace {

using Lines = std::vector<std::string>;

const std::string kSqlDir = std::string(ZUBRINOX_SOURCE_DIR) + "/audit/sql";

struct AuditRow {
  const char* time;
  const char* type;
  const char* result;
};

// A terminal's rows, in the order they are written, and whether its last
// run (latest TrsDat; in SQLite the later written of the same second) counts
// as a success.
struct Case {
  const char* title;
  std::vector<AuditRow> rows;
  bool success;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases{
      {"download", {{"2026-12-13 01:00:00", "DNL", "250 Datei Leser.dta gespeichert"}}, true},
      {"download all",
       {{"2026-12-13 01:00:00", "DNLA", "250 Datei IDSTAMM.DTA gespeichert"}},
       true},
      {"upload",
       {{"2026-12-13 01:00:00", "UPL", "Datei \"Upload\\B.dta\" erfolgreich gespeichert"}},
       true},
      {"upload with a blank in the path",
       {{"2026-12-13 01:00:00", "UPL", "Datei \"Up load\\B.dta\" erfolgreich gespeichert"}},
       true},
      {"refused reply", {{"2026-12-13 01:00:00", "DNL", "550 file not found"}}, false},
      {"silent terminal",
       {{"2026-12-13 01:00:00", "DNL", "Fehler Socket-Read! Error: 10035"}},
       false},
      {"a code that only begins with 250", {{"2026-12-13 01:00:00", "DNL", "2500 x"}}, false},
      {"an upload that ends with a 250 reply",
       {{"2026-12-13 01:00:00", "UPL", "250 END 1A2B"}},
       false},
      {"a download with the upload's success text",
       {{"2026-12-13 01:00:00", "DNL", "Datei \"x\" erfolgreich gespeichert"}},
       false},
      {"upload text in other letter case",
       {{"2026-12-13 01:00:00", "UPL", "datei \"x\" ERFOLGREICH gespeichert"}},
       false},
      {"failure after success",
       {{"2026-12-12 01:00:00", "DNL", "250 Datei Leser.dta gespeichert"},
        {"2026-12-13 01:00:00", "DNL", "530 scripted"}},
       false},
      {"success after failure",
       {{"2026-12-12 01:00:00", "UPL", "550 file not found"},
        {"2026-12-13 01:00:00", "UPL", "Datei \"U\\B.dta\" erfolgreich gespeichert"}},
       true},
      // A spooled row arrives later but keeps the time of its run.
      {"older success written after a newer failure",
       {{"2026-12-13 01:00:00", "DNL", "Fehler Socket-Open! Error: 10061"},
        {"2026-12-12 23:00:00", "DNL", "250 Datei Leser.dta gespeichert"}},
       false},
  };
  return cases;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Runs the cases through a database: `run` executes SQL (a script) and
// returns the rows as "a|b" lines; `schema` prefixes the table's and views'
// names. Each run's terminals carry a marker of their own, so that other
// rows in the table do not count.
void CheckViews(const std::function<Lines(const std::string&)>& run, const std::string& schema) {
  const std::string marker = testing::UniqueMarker();
  std::string inserts;
  Lines lastRuns;
  Lines failed;
  for (size_t i = 0; i < Cases().size(); ++i) {
    const Case& c = Cases()[i];
    char terminal[64];
    std::snprintf(terminal, sizeof terminal, "%s-%02zu", marker.c_str(), i);
    for (const AuditRow& row : c.rows) {
      inserts += "INSERT INTO " + schema + "O2008TRANSPROT VALUES (" + Quoted(row.time) +
                 ", 'u', " + Quoted(row.type) + ", 'f', " + Quoted(terminal) + ", " +
                 Quoted(row.result) + ");\n";
    }
    const AuditRow& last = c.title == std::string("older success written after a newer failure")
                               ? c.rows.front()
                               : c.rows.back();
    lastRuns.push_back(std::string(terminal) + "|" + last.result + "|" + (c.success ? "1" : "0"));
    if (!c.success) failed.push_back(std::string(terminal) + "|" + last.type + "|" + last.result);
  }
  ASSERT_EQ(run(inserts), Lines{});
  const std::string mine = " WHERE TrsTrm LIKE '" + marker + "-%' ORDER BY TrsTrm";
  EXPECT_EQ(run("SELECT TrsTrm, TrsSta, Success FROM " + schema + "O2008LASTRUN" + mine + ";"),
            lastRuns);
  EXPECT_EQ(run("SELECT TrsTrm, TrsTyp, TrsSta FROM " + schema + "O2008FAILED" + mine + ";"),
            failed);
}

TEST(AuditViewsTest, Sqlite) {
  util::ScratchDir dir{"views"};
  const std::string database = dir.Prefix() + "audit.db";
  auto run = [&](const std::string& sql) {
    util::RunResult result;
    util::RunProgram("sqlite3", {"-bail", "-separator", "|", database, sql}, "", {}, 60000,
                     &result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return SplitLines(result.out);
  };
  // Twice: a second run of the scripts changes nothing.
  for (int i = 0; i < 2; ++i) {
    for (const char* script : {"o2008transprot.sql", "o2008transprot_views.sql"}) {
      util::RunResult made;
      util::RunProgram(
          "sh",
          {"-c", "sqlite3 -bail \"$1\" <\"$2\"", "sh", database, kSqlDir + "/sqlite/" + script}, "",
          {}, 60000, &made);
      ASSERT_EQ(made.exitCode, 0) << made.err;
    }
  }
  CheckViews(run, "");
}

// Reads NAME=value from the test server's cluster.env.
std::string ClusterValue(const std::string& name) {
  std::string env = util::FileBytes(std::string(ZUBRINOX_PG_STATE) + "/cluster.env");
  for (const std::string& line : SplitLines(env)) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

TEST(AuditViewsTest, Postgresql) {
  const std::string bin = ClusterValue("PG_BIN");
  const std::string port = ClusterValue("PG_PORT");
  ASSERT_FALSE(port.empty()) << "no PostgreSQL test server: run this test through ctest";
  auto psql = [&](const std::vector<std::string>& what) {
    std::vector<std::string> args{"-X", "-q",
                                  "-A", "-t",
                                  "-F", "|",
                                  "-v", "ON_ERROR_STOP=1",
                                  "-h", "127.0.0.1",
                                  "-p", port,
                                  "-U", "zubrinox_audit",
                                  "-d", "zubrinox_audit"};
    args.insert(args.end(), what.begin(), what.end());
    util::RunResult result;
    util::RunProgram(bin + "/psql", args, "", {"PGPASSWORD=Audit'Pass1"}, 60000, &result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return SplitLines(result.out);
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(psql({"-f", kSqlDir + "/postgresql/o2008transprot_views.sql"}), Lines{});
  }
  CheckViews([&](const std::string& sql) { return psql({"-c", sql}); }, "QXSYSTEM.");
}

}  // namespace
}  // namespace audit
