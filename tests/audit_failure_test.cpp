// Audit rows at the edges: each way the audit can fail (the table missing
// or renamed, no right to insert, a lock held past the statement time-out,
// a server whose connection slots are full, a settings file that is a FIFO)
// is said on standard error with its SQLSTATE, the run's result line and
// status stay, the row waits in the spool, and the next run that reaches the
// database delivers it (with the time it was written) before its own.
//
// PostgreSQL: a server of the fixture postgresql_small, which takes only 20
// connections; each test makes a database of its own in it, and the tests
// take turns (a resource lock), as one of them fills the server's slots.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit_spool.h"
#include "audit/testing/audit_backend.h"
#include "tests/e2e_harness.h"
#include "util/text.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";
const std::string kSource = kServerDir + "Leser.dta";
const std::string kStored = "250 Datei Leser.dta gespeichert";
const std::string kLogin = "zubrinox_audit";
const std::string kPassword = "Audit'Pass1";

// A marker no other run uses, in lower case (a PostgreSQL name).
std::string LowerMarker() {
  std::string marker = audit::testing::UniqueMarker();
  return util::LowerInPlace(marker);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fixture's small PostgreSQL server, spoken to as its administrator.
class SmallServer {
 public:
  SmallServer() {
    std::ifstream env(std::string(ZUBRINOX_PG_SMALL_STATE) + "/cluster.env");
    std::string line;
    while (std::getline(env, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  bool Running() const { return values_.count("PG_PORT") != 0; }
  std::string Port() const { return values_.at("PG_PORT"); }

  // Runs sql in database as the administrator; the rows come back one a
  // line, columns separated by '|'.
  RunResult Admin(const std::string& database, const std::vector<std::string>& commands,
                  int timeoutMs = 60000) const {
    std::vector<std::string> args = {"-X", "-q",
                                     "-A", "-t",
                                     "-v", "ON_ERROR_STOP=1",
                                     "-h", values_.at("PG_ROOT"),
                                     "-p", Port(),
                                     "-U", "zubrinox_admin",
                                     "-d", database};
    for (const std::string& command : commands) {
      args.push_back(command.starts_with("\\i ") ? "-f" : "-c");
      args.push_back(command.starts_with("\\i ") ? command.substr(3) : command);
    }
    RunResult result;
    e2e::RunProgram(values_.at("PG_BIN") + "/psql", args, "", {}, timeoutMs, &result);
    return result;
  }

 private:
  std::map<std::string, std::string> values_;
};

// A database of the test's own on the small server, with the audit table,
// reached through the data source "zx_pg" of the scene's ODBC configuration;
// dropped when the test ends.
class PgDatabase {
 public:
  explicit PgDatabase(const SmallServer& server) : server_(server) {
    name_ = "zx_" + LowerMarker();
  }
  ~PgDatabase() {
    if (made_) server_.Admin("postgres", {"DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"});
  }

  ::testing::AssertionResult Make(const std::string& odbcDir) {
    RunResult made = server_.Admin(
        "postgres", {"CREATE DATABASE " + name_ +
                     " OWNER zubrinox_audit ENCODING 'SQL_ASCII' TEMPLATE template0"});
    if (made.exitCode != 0) return ::testing::AssertionFailure() << made.err;
    made_ = true;
    made = server_.Admin(
        name_, {"SET ROLE zubrinox_audit", "\\i " + std::string(ZUBRINOX_SOURCE_DIR) +
                                               "/audit/sql/postgresql/o2008transprot.sql"});
    if (made.exitCode != 0) return ::testing::AssertionFailure() << made.err;
    RunResult source;
    e2e::RunProgram("bash",
                    {std::string(ZUBRINOX_SOURCE_DIR) + "/audit/testing/odbc_datasource.sh",
                     "postgresql", odbcDir, "zx_pg", "127.0.0.1", server_.Port(), name_},
                    "", {}, 60000, &source);
    if (source.exitCode != 0) return ::testing::AssertionFailure() << source.err;
    return ::testing::AssertionSuccess();
  }

  RunResult Sql(const std::vector<std::string>& commands) const {
    return server_.Admin(name_, commands);
  }

  // The rows "time|user|type|file|terminal|status" in the order they were
  // inserted (each in a transaction of its own).
  Lines Rows() const {
    RunResult rows =
        Sql({"SELECT TrsDat::text || '|' || TrsUsr || '|' || TrsTyp || '|' || "
             "TrsFile || '|' || TrsTrm || '|' || TrsSta "
             "FROM QXSYSTEM.O2008TRANSPROT ORDER BY xmin::text::bigint"});
    EXPECT_EQ(rows.exitCode, 0) << rows.err;
    Lines lines;
    size_t start = 0;
    while (start < rows.out.size()) {
      size_t end = rows.out.find('\n', start);
      if (end == std::string::npos) end = rows.out.size();
      lines.push_back(rows.out.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  const SmallServer& server_;
  std::string name_;
  bool made_ = false;
};

// Open sessions that take a server's connection slots, through ODBC.
class SlotHolder {
 public:
  ~SlotHolder() { ReleaseAll(); }

  // Opens sessions to dataSource until `count` are open or the server takes
  // no more; returns the number open.
  int Hold(const std::string& odbcDir, const std::string& dataSource, int count) {
    audit::testing::UseOdbcConfiguration(odbcDir);
    if (environment_ == SQL_NULL_HANDLE) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_);
      SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0);
    }
    while (static_cast<int>(sessions_.size()) < count) {
      SQLHANDLE connection = SQL_NULL_HANDLE;
      SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection);
      std::string source = dataSource, user = kLogin, password = kPassword;
      SQLRETURN rc = SQLConnect(connection, reinterpret_cast<SQLCHAR*>(source.data()), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(user.data()), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS);
      if (!SQL_SUCCEEDED(rc)) {
        SQLFreeHandle(SQL_HANDLE_DBC, connection);
        break;
      }
      sessions_.push_back(connection);
    }
    return static_cast<int>(sessions_.size());
  }

  void ReleaseOne() {
    if (sessions_.empty()) return;
    SQLDisconnect(sessions_.back());
    SQLFreeHandle(SQL_HANDLE_DBC, sessions_.back());
    sessions_.pop_back();
  }

  void ReleaseAll() {
    while (!sessions_.empty()) ReleaseOne();
  }

 private:
  SQLHANDLE environment_ = SQL_NULL_HANDLE;
  std::vector<SQLHANDLE> sessions_;
};

// The audit line of a failure at `step` of the run's own row, and the
// spool's line behind it.
std::string Spooled(const e2e::Scene& scene, const std::string& failure) {
  return e2e::SpooledDiagnostic(const_cast<e2e::Scene&>(scene).sandbox().root(), failure);
}

class AuditFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scene_.StartTerminal());
    scene_.sandbox().WriteFile(scene_.WorkPath(kSource), "Lesedaten\r\n");
  }

  // A download of Leser.dta; the result line and status are those of a run
  // with a working audit whatever happens to the row.
  RunResult Download(const std::string& out = kStored + "\n") {
    RunResult run = scene_.RunTool({"DNL", scene_.address(), kSource, "Leser.dta"});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.exitCode, 0);
    return run;
  }

  std::string Row() const {
    return const_cast<e2e::Scene&>(scene_).AuditRow("KELDRONAdmin", "DNL", kSource, kStored);
  }

  // The time the spool keeps for its first row.
  std::string SpooledTime() {
    std::vector<std::string> lines;
    std::string why;
    EXPECT_EQ(audit::ReadSpoolLines(scene_.sandbox().spoolPath(), &lines, &why), 0) << why;
    audit::SpoolRow row;
    if (lines.empty() || !audit::DecodeSpoolRow(lines[0], &row)) return "<none>";
    return row.time;
  }

  std::string OdbcDir() { return scene_.sandbox().root() + "/odbc"; }

  // Makes the test's PostgreSQL database and points the settings at it.
  ::testing::AssertionResult UsePostgres() {
    if (!server_.Running()) {
      return ::testing::AssertionFailure() << "no small PostgreSQL server: run through ctest";
    }
    ::testing::AssertionResult made = database_.Make(OdbcDir());
    if (made) scene_.sandbox().WriteSettings(kLogin, kPassword, "pg", "zx_pg");
    return made;
  }

  e2e::Scene scene_;
  SmallServer server_;
  PgDatabase database_{server_};
};

TEST_F(AuditFailureTest, SqliteTableRenamed) {
  ASSERT_TRUE(scene_.SetUpAudit());
  const std::string database = scene_.sandbox().root() + "/audit.db";
  RunResult renamed;
  e2e::RunProgram("sqlite3", {database, "ALTER TABLE O2008TRANSPROT RENAME TO GONE"}, "", {}, 30000,
                  &renamed);
  ASSERT_EQ(renamed.exitCode, 0) << renamed.err;
  RunResult run = Download();
  EXPECT_EQ(run.err,
            Spooled(scene_,
                    "Einfuegen fehlgeschlagen (Zeile dieses Laufs), SQLSTATE HY000, nativer "
                    "Fehler 1: [SQLite]no such table: QXSYSTEM.O2008TRANSPROT (1)"));
  EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{Row()});
  const std::string written = SpooledTime();

  e2e::RunProgram("sqlite3", {database, "ALTER TABLE GONE RENAME TO O2008TRANSPROT"}, "", {}, 30000,
                  &renamed);
  ASSERT_EQ(renamed.exitCode, 0) << renamed.err;
  run = Download();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(scene_.AuditRows(), (Lines{Row(), Row()}));
  EXPECT_FALSE(Sandbox::Exists(scene_.sandbox().spoolPath()));
  // The delivered row keeps the time it was written, in the form the
  // database gives its own rows.
  RunResult times;
  e2e::RunProgram("sqlite3", {database, "SELECT TrsDat FROM O2008TRANSPROT ORDER BY rowid"}, "", {},
                  30000, &times);
  EXPECT_EQ(times.out.substr(0, 20), written + "\n");
  EXPECT_EQ(times.out.size(), 40u) << times.out;
}

TEST_F(AuditFailureTest, SettingsFileThatIsAFifo) {
  ASSERT_TRUE(scene_.SetUpAudit());
  const std::string settings = scene_.sandbox().settingsPath();
  const std::string kept = Sandbox::ReadFile(settings);
  ASSERT_EQ(std::remove(settings.c_str()), 0);
  ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
  auto started = std::chrono::steady_clock::now();
  RunResult run = Download("Datenbankverbindung fehlgeschlagen, Fehler: -1\n" + kStored + "\n");
  EXPECT_LT(SecondsSince(started), 10.0);
  const std::string& root = scene_.sandbox().root();
  EXPECT_EQ(run.err,
            "zubrinox: Audit: Einstellungen lesen fehlgeschlagen: " + root +
                "/Files/Quandrix.Ini: keine normale Datei, sondern eine FIFO\n" +
                Spooled(scene_,
                        "Verbinden mit Datenquelle \"\" fehlgeschlagen, SQLSTATE IM002, nativer "
                        "Fehler 0: [unixODBC][Driver Manager]Data source name not found and no "
                        "default driver specified"));
  EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{Row()});

  ASSERT_EQ(std::remove(settings.c_str()), 0);
  scene_.sandbox().WriteFile(settings, kept);
  run = Download();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(scene_.AuditRows(), (Lines{Row(), Row()}));
  EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{});
}

// The row part of a PostgreSQL row text (behind its time).
std::string RowPart(const std::string& row) { return row.substr(row.find('|') + 1); }
std::string TimePart(const std::string& row) { return row.substr(0, row.find('|')); }

TEST_F(AuditFailureTest, PostgresInsertRefusedOrHeld) {
  ASSERT_TRUE(UsePostgres());
  const std::string reader = "zx_reader_" + LowerMarker();
  std::thread holder;
  RunResult held;
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::function<void()> mend;
    std::string failure;
    double atLeastSeconds;
  };
  const Case cases[] = {
      {"the table renamed",
       [&] {
         ASSERT_EQ(database_.Sql({"ALTER TABLE QXSYSTEM.O2008TRANSPROT RENAME TO GONE"}).exitCode,
                   0);
       },
       [&] {
         ASSERT_EQ(database_.Sql({"ALTER TABLE QXSYSTEM.GONE RENAME TO O2008TRANSPROT"}).exitCode,
                   0);
       },
       "Einfuegen fehlgeschlagen (Zeile dieses Laufs), SQLSTATE 42P01, nativer Fehler 1: ERROR: "
       "relation \"qxsystem.o2008transprot\" does not exist; Error while preparing parameters",
       0},
      {"a role without the right to insert",
       [&] {
         ASSERT_EQ(database_
                       .Sql({"CREATE ROLE " + reader + " LOGIN PASSWORD 'Lesen1'",
                             "GRANT USAGE ON SCHEMA QXSYSTEM TO " + reader,
                             "GRANT SELECT ON QXSYSTEM.O2008TRANSPROT TO " + reader})
                       .exitCode,
                   0);
         std::remove(scene_.sandbox().settingsPath().c_str());
         scene_.sandbox().WriteSettings(reader, "Lesen1", "pg", "zx_pg");
       },
       [&] {
         std::remove(scene_.sandbox().settingsPath().c_str());
         scene_.sandbox().WriteSettings(kLogin, kPassword, "pg", "zx_pg");
         ASSERT_EQ(database_.Sql({"DROP OWNED BY " + reader, "DROP ROLE " + reader}).exitCode, 0);
       },
       "Einfuegen fehlgeschlagen (Zeile dieses Laufs), SQLSTATE 42501, nativer Fehler 1: ERROR: "
       "permission denied for table o2008transprot; Error while executing the query",
       0},
      // The statement time-out ends the insert: the run is not held.
      {"a lock held past the statement time-out",
       [&] {
         holder = std::thread([&] {
           held = database_.Sql({"BEGIN",
                                 "LOCK TABLE QXSYSTEM.O2008TRANSPROT IN ACCESS EXCLUSIVE MODE",
                                 "SELECT pg_sleep(120)", "COMMIT"});
         });
         // Until the lock is there.
         for (int i = 0; i < 100; ++i) {
           RunResult locks = database_.Sql(
               {"SELECT count(*) FROM pg_locks WHERE mode = 'AccessExclusiveLock' AND granted "
                "AND relation = 'qxsystem.o2008transprot'::regclass"});
           if (locks.out == "1\n") break;
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
       },
       [&] {
         database_.Sql(
             {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE "
              "'%pg_sleep(120)%' AND pid <> pg_backend_pid()"});
         holder.join();
       },
       "Einfuegen fehlgeschlagen (Zeile dieses Laufs), SQLSTATE 57014, nativer Fehler 1: ERROR: "
       "canceling statement due to statement timeout; Error while preparing parameters",
       29},
  };
  Lines expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.breakIt();
    auto started = std::chrono::steady_clock::now();
    RunResult run = Download();
    double seconds = SecondsSince(started);
    EXPECT_GE(seconds, c.atLeastSeconds);
    EXPECT_LT(seconds, c.atLeastSeconds + 10);
    EXPECT_EQ(run.err, Spooled(scene_, c.failure));
    EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{Row()});
    const std::string written = SpooledTime();
    c.mend();

    run = Download();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{});
    Lines rows = database_.Rows();
    ASSERT_EQ(rows.size(), expected.size() + 2);
    // The spooled row first, with the time it was written; then the run's own.
    EXPECT_EQ(TimePart(rows[expected.size()]), written);
    EXPECT_EQ(RowPart(rows[expected.size()]), Row());
    EXPECT_EQ(RowPart(rows[expected.size() + 1]), Row());
    expected.resize(rows.size());
  }
}

TEST_F(AuditFailureTest, PostgresConnectionSlotsFull) {
  ASSERT_TRUE(UsePostgres());
  SlotHolder slots;
  // 20 connections, 3 kept for the administrator.
  ASSERT_GE(slots.Hold(OdbcDir(), "zx_pg", 100), 15);

  // Tried again for 10 s, then spooled.
  auto started = std::chrono::steady_clock::now();
  RunResult run = Download("Datenbankverbindung fehlgeschlagen, Fehler: -1\n" + kStored + "\n");
  double seconds = SecondsSince(started);
  EXPECT_GE(seconds, 8.5);
  EXPECT_LT(seconds, 15);
  const std::string head =
      "zubrinox: Audit: Verbinden mit Datenquelle \"zx_pg\" fehlgeschlagen nach ";
  const std::string failure =
      " Versuchen, SQLSTATE 08001, nativer Fehler 101: [unixODBC]connection "
      "to server at \"127.0.0.1\", port " +
      server_.Port() +
      " failed: FATAL:  remaining connection slots are reserved for non-replication "
      "superuser connections";
  ASSERT_TRUE(run.err.starts_with(head)) << run.err;
  size_t tries = run.err.find(' ', head.size());
  EXPECT_GE(util::LeadingInteger(run.err.substr(head.size())), 10);
  EXPECT_EQ(
      run.err.substr(tries),
      Spooled(scene_, "x").substr(std::string("zubrinox: Audit: x").size()).insert(0, failure));
  EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{Row()});
  const std::string written = SpooledTime();

  // A slot freed while the run tries again lets it in: it delivers the
  // spooled row, then its own, and says nothing.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    slots.ReleaseOne();
  });
  run = Download();
  release.join();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{});
  slots.ReleaseAll();
  Lines rows = database_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(TimePart(rows[0]), written);
  EXPECT_EQ(RowPart(rows[0]), Row());
  EXPECT_EQ(RowPart(rows[1]), Row());
}

}  // namespace
