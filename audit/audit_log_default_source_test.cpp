// Which data source name the audit log passes on: DATABASE counts only with 1
// to 41 characters, otherwise the name is empty and the driver manager takes
// its Default data source. A program of its own, because the driver manager
// reads its configuration once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit_log.h"
#include "audit/testing/audit_backend.h"
#include "audit/testing/odbc_query.h"
#include "util/testing/test_support.h"

namespace audit {
namespace {

class DefaultSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = folder_.emplace("audit-default").path().string();
    ASSERT_EQ(testing::AddSqliteSource(folder, "Default", folder + "/default.db", true), 0);
    testing::UseOdbcConfiguration(folder);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::optional<util::ScratchDir> folder_;
};

std::optional<util::ScratchDir> DefaultSourceTest::folder_;

TEST_F(DefaultSourceTest, DataSourceNameOnlyWithOneTo41Characters) {
  struct Case {
    std::string database;
    int opened;  // the Default source answers an empty name; unixODBC refuses names over 32
  };
  const Case cases[] = {
      {"", 0},
      {std::string(41, 'd'), -1},
      {std::string(42, 'd'), 0},
      {std::string(50, 'd'), 0},
  };
  std::string settingsPath = (folder_->path() / "Quandrix.Ini").string();
  for (const Case& c : cases) {
    std::remove(settingsPath.c_str());
    testing::WriteDatabaseSettings(settingsPath, "QXAUDIT", "geheim!2026x", "TESTDB", c.database);
    util::CapturedConsole console;
    AuditLog log;
    ASSERT_EQ(log.OpenAuditDatabase(settingsPath, console.file()), c.opened) << c.database.size();
    if (c.opened == 0) {
      std::string terminal = testing::UniqueMarker();
      EXPECT_EQ(log.WriteAuditRow("u", "DNL", "f", terminal, "250 END"), 0);
      std::vector<testing::Row> rows;
      std::string error;
      ASSERT_EQ(testing::QueryRows("Default", "", "",
                                   "SELECT TrsTrm FROM QXSYSTEM.O2008TRANSPROT WHERE TrsTrm = ?",
                                   {terminal}, &rows, &error),
                0)
          << error;
      EXPECT_EQ(rows.size(), 1u) << c.database.size();
    } else {
      EXPECT_EQ(console.Text(), "Datenbankverbindung fehlgeschlagen, Fehler: -1\n");
    }
  }
}

}  // namespace
}  // namespace audit
