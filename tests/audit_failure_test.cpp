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
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit_spool.h"
#include "audit/testing/audit_backend.h"
#include "tests/e2e_harness.h"
#include "tests/pg_server.h"
#include "util/text.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";
const std::string kSource = kServerDir + "Leser.dta";
const std::string kStored = "250 Datei Leser.dta gespeichert";
const std::string kLogin = e2e::kPgLogin;
const std::string kPassword = e2e::kPgPassword;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
  e2e::PgServer server_{ZUBRINOX_PG_SMALL_STATE};
  e2e::PgDatabase database_{server_};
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
  // The delivered row keeps the time it was written (the spool keeps local
  // time, a SQLite file UTC), in the form the database gives its own rows.
  RunResult times;
  e2e::RunProgram("sqlite3",
                  {database, "SELECT datetime('" + written + "', 'utc')",
                   "SELECT TrsDat FROM O2008TRANSPROT ORDER BY rowid"},
                  "", {}, 30000, &times);
  ASSERT_EQ(times.out.size(), 60u) << times.out;
  EXPECT_EQ(times.out.substr(20, 20), times.out.substr(0, 20));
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
  const std::string reader = "zx_reader_" + e2e::LowerMarker();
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

// A wrong password: the run's line says only "Fehler: -1"; standard error
// names the data source and the server's reason.
TEST_F(AuditFailureTest, PostgresWrongPassword) {
  ASSERT_TRUE(UsePostgres());
  scene_.sandbox().WriteSettings(kLogin, "not the password", "pg", "zx_pg");
  RunResult run = Download("Datenbankverbindung fehlgeschlagen, Fehler: -1\n" + kStored + "\n");
  EXPECT_TRUE(run.err.starts_with(
      "zubrinox: Audit: Verbinden mit Datenquelle \"zx_pg\" fehlgeschlagen, SQLSTATE "))
      << run.err;
  EXPECT_NE(run.err.find("password authentication failed"), std::string::npos) << run.err;
  EXPECT_EQ(e2e::SpoolRows(scene_.sandbox().spoolPath()), Lines{Row()});
}

TEST_F(AuditFailureTest, PostgresConnectionSlotsFull) {
  ASSERT_TRUE(UsePostgres());
  e2e::SlotHolder slots;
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

TEST_F(AuditFailureTest, PostgresRowRefusedForItsDataStaysBehindTheOthersGoOn) {
  ASSERT_TRUE(UsePostgres());
  // The middle row's type is longer than the column takes.
  const std::string spool = scene_.sandbox().spoolPath();
  std::string lines;
  for (const char* type : {"DNL", "DNLAXX", "UPL"}) {
    lines += audit::EncodeSpoolRow({"2026-12-13 10:44:30", "u", type, "f", "T", "r"});
  }
  scene_.sandbox().WriteFile(spool, lines);
  RunResult run = Download();
  EXPECT_EQ(run.err,
            "zubrinox: Audit: Einfuegen fehlgeschlagen (vorgemerkte Zeile nachtragen), SQLSTATE "
            "22001, nativer Fehler 1: ERROR: value too long for type character varying(4); Error "
            "while executing the query (Einstellungsdatei " +
                scene_.sandbox().root() + "/Files/Quandrix.Ini)\n");
  EXPECT_EQ(e2e::SpoolRows(spool), Lines{"u|DNLAXX|f|T|r"});
  Lines rows = database_.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "2026-12-13 10:44:30|u|DNL|f|T|r");
  EXPECT_EQ(rows[1], "2026-12-13 10:44:30|u|UPL|f|T|r");
  EXPECT_EQ(RowPart(rows[2]), Row());
}

}  // namespace
