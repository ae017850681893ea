// Load: 32 transfers at once, each against a terminal simulator of its own
// on its own loopback address, all writing their audit rows into one
// database: a SQLite file (whose lock they must wait for, not fail on) and a
// PostgreSQL table. Every run succeeds and every row arrives. And 300 runs at
// once into a PostgreSQL server whose connection slots are nearly all
// taken: no row is lost (each is inserted, or spooled and delivered by a
// later run) and no run that spooled its row is silent about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audit/testing/audit_backend.h"
#include "audit/testing/odbc_query.h"
#include "tests/e2e_harness.h"
#include "tests/pg_server.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

constexpr int kTransfers = 32;
const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";

class LoadTest : public ::testing::Test {
 protected:
  // Starts the 32 simulators and puts each transfer's file in place: even
  // ones download, odd ones upload (and delete on the terminal). Every file
  // name carries marker_, so the rows of this run can be told apart.
  void StartFleet() {
    marker_ = audit::testing::UniqueMarker();
    for (int i = 0; i < kTransfers; ++i) {
      std::string dir = box_.root() + "/terminal" + std::to_string(i);
      Sandbox::MakeDir(dir);
      auto terminal = std::make_unique<e2e::Terminal>();
      std::string address, error;
      int started = -1;
      for (int attempt = i * 4; attempt < i * 4 + 4 && started != 0; ++attempt) {
        address = e2e::AddressForTest(attempt);
        started = terminal->Start(address, 5010, dir, dir + ".log", {}, &error);
      }
      ASSERT_EQ(started, 0) << error;
      std::string name = Name(i);
      if (i % 2 == 0) {
        box_.WriteFile(box_.work() + "/Files/Terminal1/KELDRONAdmin/" + name, Content(i));
      } else {
        box_.WriteFile(dir + "/" + name, Content(i));
      }
      addresses_.push_back(address);
      dirs_.push_back(dir);
      terminals_.push_back(std::move(terminal));
    }
  }

  std::string Name(int i) const { return marker_ + "_" + std::to_string(i) + ".dta"; }
  static std::string Content(int i) {
    return std::string(static_cast<size_t>(20000 + i * 997), static_cast<char>('a' + i % 26)) +
           "\r\nend of " + std::to_string(i) + "\r\n";
  }

  std::vector<std::string> Args(int i) const {
    if (i % 2 == 0) return {"DNL", addresses_[i], kServerDir + Name(i), Name(i)};
    return {"UPL", addresses_[i], Name(i), "Upload\\" + Name(i), "1"};
  }

  std::string Result(int i) const {
    if (i % 2 == 0) return "250 Datei " + Name(i) + " gespeichert";
    return "Datei \"Upload\\" + Name(i) + "\" erfolgreich gespeichert";
  }

  // The audit row of transfer i: user|type|file|terminal|result.
  std::string Row(int i) const {
    if (i % 2 == 0) {
      return "KELDRONAdmin|DNL|" + kServerDir + Name(i) + "|" + addresses_[i] + "|" + Result(i);
    }
    return "Upload|UPL|" + Name(i) + "|" + addresses_[i] + "|" + Result(i);
  }

  Lines ExpectedRows() const {
    Lines rows;
    for (int i = 0; i < kTransfers; ++i) rows.push_back(Row(i));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs the 32 transfers at once with the ODBC configuration in odbcDir and
  // checks that each went through.
  void RunAll(const std::string& odbcDir) {
    std::vector<RunResult> results(kTransfers);
    std::vector<std::thread> threads;
    const std::string tool = e2e::BuildDir() + "/zubrinox";
    for (int i = 0; i < kTransfers; ++i) {
      threads.emplace_back([&, i] {
        e2e::RunProgram(tool, Args(i), box_.work(), e2e::OdbcEnvironment(odbcDir), 120000,
                        &results[i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kTransfers; ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(results[i].timedOut);
      EXPECT_EQ(results[i].err, "");
      EXPECT_EQ(results[i].out, Result(i) + "\n");
      EXPECT_EQ(results[i].exitCode, 0);
      std::string content = Content(i);
      if (i % 2 == 0) {
        EXPECT_EQ(Sandbox::ReadFile(dirs_[i] + "/" + Name(i)), content);
      } else {
        EXPECT_EQ(Sandbox::ReadFile(box_.work() + "/Upload/" + Name(i)),
                  e2e::AsServerText(content));
        EXPECT_FALSE(Sandbox::Exists(dirs_[i] + "/" + Name(i)));
      }
    }
  }

  Sandbox box_;
  std::string marker_;
  std::vector<std::string> addresses_;
  std::vector<std::string> dirs_;
  std::vector<std::unique_ptr<e2e::Terminal>> terminals_;
};

TEST_F(LoadTest, SqliteFileTakesEveryRowWhileItsLockIsHeld) {
  std::string odbcDir = box_.root() + "/odbc";
  std::string database = box_.root() + "/audit.db";
  ASSERT_TRUE(e2e::AddAuditSource(odbcDir, "ZXLOAD", database));
  box_.WriteSettings("audit", "secret", "load", "ZXLOAD");
  StartFleet();
  if (HasFatalFailure()) return;

  // Another writer holds the database for three seconds while the runs
  // start: each run's insert must wait for the lock instead of failing.
  RunResult holder;
  std::thread lock([&] {
    e2e::RunProgram("sqlite3", {database, "BEGIN EXCLUSIVE;", ".shell sleep 3", "COMMIT;"}, "", {},
                    30000, &holder);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto started = std::chrono::steady_clock::now();
  RunAll(odbcDir);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  lock.join();
  EXPECT_EQ(holder.exitCode, 0) << holder.err;
  // The runs themselves take far less: they waited for the lock.
  EXPECT_GE(seconds, 2.0);

  Lines rows = e2e::SqliteAuditRows(database);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, ExpectedRows());
}

TEST_F(LoadTest, PostgresqlTableTakesEveryRow) {
  const std::string state = ZUBRINOX_PG_STATE;
  ASSERT_TRUE(std::filesystem::exists(state + "/odbc.ini"))
      << "no PostgreSQL test server: run this test through ctest";
  const std::string login = "zubrinox_audit";
  const std::string password = "Audit'Pass1";
  box_.WriteSettings(login, password, "load", "zubrinox_pg");
  StartFleet();
  if (HasFatalFailure()) return;
  RunAll(state);

  audit::testing::UseOdbcConfiguration(state);
  std::vector<audit::testing::Row> found;
  std::string error;
  ASSERT_EQ(audit::testing::QueryRows(
                "zubrinox_pg", login, password,
                "SELECT TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta FROM QXSYSTEM.O2008TRANSPROT "
                "WHERE TrsFile LIKE ?",
                {"%" + marker_ + "%"}, &found, &error),
            0)
      << error;
  Lines rows;
  for (const audit::testing::Row& row : found) {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += "|";
      text += row[c].value_or("<null>");
    }
    rows.push_back(text);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, ExpectedRows());
}

TEST(AuditLoadTest, ThreeHundredRunsIntoAServerWithItsSlotsNearlyFull) {
  constexpr int kRuns = 300;
  e2e::PgServer server(ZUBRINOX_PG_SMALL_STATE);
  ASSERT_TRUE(server.Running()) << "no small PostgreSQL server: run this test through ctest";
  Sandbox box;
  const std::string odbcDir = box.root() + "/odbc";
  e2e::PgDatabase database(server);
  ASSERT_TRUE(database.Make(odbcDir));
  box.WriteSettings(e2e::kPgLogin, e2e::kPgPassword, "load", "zx_pg");
  // Of the 17 slots the server gives ordinary users, 3 stay free.
  e2e::SlotHolder slots;
  ASSERT_GE(slots.Hold(odbcDir, "zx_pg", 100), 10);
  for (int i = 0; i < 3; ++i) slots.ReleaseOne();

  // Each run uploads from a terminal that is not there: it ends at once and
  // writes its row, the file column naming the run.
  const std::string marker = audit::testing::UniqueMarker();
  const std::string address = e2e::AddressForTest();
  const std::string refused = "Fehler Socket-Open! Error: 10061";
  const std::string connectRefused = "zubrinox: Terminal " + address +
                                     " Port 5010: Verbinden fehlgeschlagen (Wartezeit 30 s): "
                                     "Fehler 10061: Verbindung abgelehnt (niemand wartet auf dem "
                                     "Port)\n";
  auto name = [&](int i) { return marker + "_" + std::to_string(i) + ".dta"; };
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  const std::string tool = e2e::BuildDir() + "/zubrinox";
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      e2e::RunProgram(tool, {"UPL", address, name(i), "Upload\\" + name(i)}, box.work(),
                      e2e::OdbcEnvironment(odbcDir), 120000, &results[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<std::string, int> said;  // the runs that said they spooled their row
  int failedToConnect = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    const RunResult& run = results[i];
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 77);
    if (run.out.starts_with("Datenbankverbindung fehlgeschlagen, Fehler: -1\n")) ++failedToConnect;
    EXPECT_TRUE(run.out.ends_with(refused + "\n")) << run.out;
    // The refused connect is said first; a run that spooled its row says so
    // after it.
    std::string err = run.err;
    ASSERT_TRUE(err.starts_with(connectRefused)) << err;
    err.erase(0, connectRefused.size());
    if (err.find(" vorgemerkt; der naechste Lauf mit Datenbank traegt sie nach\n") !=
        std::string::npos) {
      ++said[name(i)];
    } else {
      EXPECT_EQ(err, "");
    }
  }
  // Every row is in the table or in the spool, once; a row that went through
  // the spool (its time kept in whole seconds) belongs to a run that said so.
  std::map<std::string, int> found;
  for (const std::string& row : database.Rows()) {
    std::string time = row.substr(0, row.find('|'));
    std::string file = row.substr(row.find("|UPL|") + 5);
    file = file.substr(0, file.find('|'));
    ++found[file];
    if (time.find('.') == std::string::npos) {
      EXPECT_EQ(said.count(file), 1u) << file;
    }
  }
  const std::vector<std::string> waiting = e2e::SpoolRows(box.spoolPath());
  for (const std::string& row : waiting) {
    std::string file = row.substr(row.find("|UPL|") + 5);
    file = file.substr(0, file.find('|'));
    ++found[file];
    EXPECT_EQ(said.count(file), 1u) << file;
  }
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(found[name(i)], 1) << name(i);
  std::printf(
      "[   FIGURE ] %d runs in %.1f s: %zu spooled their row (%d could not connect), "
      "%zu still waiting\n",
      kRuns, seconds, said.size(), failedToConnect, waiting.size());

  // With its slots free again, the next run delivers what waits.
  slots.ReleaseAll();
  RunResult next;
  e2e::RunProgram(tool, {"UPL", address, name(kRuns), "Upload\\" + name(kRuns)}, box.work(),
                  e2e::OdbcEnvironment(odbcDir), 120000, &next);
  EXPECT_EQ(next.err, connectRefused);
  EXPECT_EQ(e2e::SpoolRows(box.spoolPath()), Lines{});
  found.clear();
  for (const std::string& row : database.Rows()) {
    std::string file = row.substr(row.find("|UPL|") + 5);
    ++found[file.substr(0, file.find('|'))];
  }
  for (int i = 0; i <= kRuns; ++i) EXPECT_EQ(found[name(i)], 1) << name(i);
  EXPECT_EQ(found.size(), static_cast<size_t>(kRuns + 1));
}

}  // namespace
