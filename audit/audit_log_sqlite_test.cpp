// The audit log against SQLite files through the SQLite3 ODBC driver, the
// schema name QXSYSTEM supplied by qxsystem_schema.so.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit_log.h"
#include "audit/testing/audit_log_cases.h"
#include "util/testing/test_support.h"

namespace audit {
namespace {

// One ODBC configuration for the whole process, in a folder of its own.
class SqliteSources : public ::testing::Environment {
 public:
  // Creates two SQLite sources in one scratch folder, dataSource on audit.db and bareDataSource on
  // bare.db, the last argument true for the first and false for the second, then points the ODBC
  // configuration at that folder.
  void SetUp() override {
    const std::string folder = folder_.emplace("audit-sqlite").path().string();
    const testing::AuditBackend& backend = Backend();
    ASSERT_EQ(testing::AddSqliteSource(folder, backend.dataSource, folder + "/audit.db", true), 0);
    ASSERT_EQ(testing::AddSqliteSource(folder, backend.bareDataSource, folder + "/bare.db", false),
              0);
    testing::UseOdbcConfiguration(folder);
  }
  // Runs after all tests and ends the ScratchDir's lifetime by resetting folder_.
  void TearDown() override { folder_.reset(); }

  static const testing::AuditBackend& Backend() {
    // The SQLite driver takes no login; the settings hold one all the same.
    static const testing::AuditBackend backend = {
        "zubrinox_sqlite",
        "zubrinox_sqlite_bare",
        "QXAUDIT",
        "geheim!2026x",
        "SELECT CAST(ROUND((julianday('now') - julianday(TrsDat)) * 86400) AS INTEGER) "
        "FROM QXSYSTEM.O2008TRANSPROT WHERE TrsTrm = ?",
    };
    return backend;
  }

 private:
  std::optional<util::ScratchDir> folder_;
};

const ::testing::Environment* const kSources =
    ::testing::AddGlobalTestEnvironment(new SqliteSources);

INSTANTIATE_TEST_SUITE_P(Sqlite, AuditRoundTrip,
                         ::testing::Values(BackendParam{"SQLite", &SqliteSources::Backend}),
                         BackendName);

using AuditLogTest = AuditRoundTrip;

// The first case removes the settings file, the second writes settings naming a source absent from
// the ODBC configuration; both must return -1, print exactly one line, and leave the log unable to
// write.
TEST_P(AuditLogTest, ConnectionFailuresPrintTheMessage) {
  struct Case {
    const char* what;
    bool settingsFile;
    const char* dataSource;
  };
  const Case cases[] = {
      {"no settings file", false, ""},
      {"a data source that does not exist", true, "zubrinox_nowhere"},
  };
  for (const Case& c : cases) {
    if (c.settingsFile) {
      UseDataSource(c.dataSource);
    } else {
      std::remove(settingsPath_.c_str());
    }
    util::CapturedConsole console;
    AuditLog log;
    EXPECT_EQ(log.OpenAuditDatabase(settingsPath_, console.file()), -1) << c.what;
    EXPECT_EQ(console.Text(), "Datenbankverbindung fehlgeschlagen, Fehler: -1\n") << c.what;
    // After a failed open, WriteAuditRow must not return 0.
    EXPECT_NE(log.WriteAuditRow("u", "DNL", "f", "t", "r"), 0) << c.what;
  }
}

// A log never opened refuses to write.
TEST_P(AuditLogTest, NoRowWithoutAConnection) {
  AuditLog log;
  EXPECT_NE(log.WriteAuditRow("u", "DNL", "f", testing::UniqueMarker(), "r"), 0);
}

// Four threads, each with its own AuditLog, write 25 rows under one shared terminal marker; the
// table must then hold exactly 4 × 25 = 100 rows with that marker, none lost or doubled.
TEST_P(AuditLogTest, ConcurrentWritersWaitForEachOther) {
  constexpr int kWriters = 4;
  constexpr int kRowsEach = 25;
  std::string terminal = testing::UniqueMarker();
  std::vector<int> failures(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each thread writes only its own failures[w] slot, so the threads never touch the same
    // element.
    writers.emplace_back([&, w] {
      AuditLog log;
      // A writer that cannot open counts all 25 of its rows as failed; nullptr passes no console.
      if (log.OpenAuditDatabase(settingsPath_, nullptr) != 0) {
        failures[w] = kRowsEach;
        return;
      }
      for (int i = 0; i < kRowsEach; ++i) {
        if (log.WriteAuditRow("u", "DNL", std::to_string(w) + "/" + std::to_string(i), terminal,
                              "250 END") != 0) {
          ++failures[w];
        }
      }
    });
  }
  // All writers are joined before failures is read.
  for (std::thread& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  EXPECT_EQ(RowsOf(terminal).size(), static_cast<size_t>(kWriters * kRowsEach));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AuditLogTest,
                         ::testing::Values(BackendParam{"SQLite", &SqliteSources::Backend}),
                         BackendName);

}  // namespace
}  // namespace audit
