/*
 * Implements the parameterized audit round trips: SetUp writes a settings file naming the
 * backend's data source, each test opens an AuditLog on it and writes rows under fresh terminal
 * markers, then reads them back over ODBC with QueryRows to compare the columns and the insert
 * time. The marker keeps rows of earlier runs and of other cases out of each query.
 */
#include "audit/testing/audit_log_cases.h"

#include <cstdlib>

#include "audit/audit_log.h"
#include "util/testing/test_support.h"
#include "util/text.h"

namespace audit {
namespace {

using testing::Row;

// Builds an expected row whose cells all hold a value, to compare with a Row read back.
Row Cells(std::initializer_list<std::string> texts) {
  Row row;
  for (const std::string& t : texts) row.emplace_back(t);
  return row;
}

}  // namespace

std::string BackendName(const ::testing::TestParamInfo<BackendParam>& info) {
  return info.param.name;
}

void AuditRoundTrip::SetUp() {
  // The captured console must exist, as every test hands its file to OpenAuditDatabase.
  ASSERT_NE(console_.file(), nullptr);
  backend_ = &GetParam().backend();
  UseDataSource(backend_->dataSource);
}

void AuditRoundTrip::UseDataSource(const std::string& dataSource) {
  // Starts from no file, then writes the four settings, with TESTDB as DB_SYSTEM.
  std::remove(settingsPath_.c_str());
  testing::WriteDatabaseSettings(settingsPath_, backend_->login, backend_->password, "TESTDB",
                                 dataSource);
}

std::vector<Row> AuditRoundTrip::RowsOf(const std::string& terminal) {
  std::vector<Row> rows;
  std::string error;
  // Reads through the backend's own data source and login, not through the settings file, with the
  // marker bound to the one parameter.
  EXPECT_EQ(testing::QueryRows(backend_->dataSource, backend_->login, backend_->password,
                               "SELECT TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta "
                               "FROM QXSYSTEM.O2008TRANSPROT WHERE TrsTrm = ?",
                               {terminal}, &rows, &error),
            0)
      << error;
  return rows;
}

std::vector<long> AuditRoundTrip::AgesOf(const std::string& terminal) {
  std::vector<Row> rows;
  std::string error;
  EXPECT_EQ(testing::QueryRows(backend_->dataSource, backend_->login, backend_->password,
                               backend_->ageSecondsQuery, {terminal}, &rows, &error),
            0)
      << error;
  std::vector<long> ages;
  for (const Row& row : rows) {
    // A NULL age fails here and is kept as -1, which the test's lower bound of 0 rejects too.
    EXPECT_TRUE(row.at(0).has_value());
    ages.push_back(row.at(0) ? util::LeadingInteger(*row.at(0)) : -1);
  }
  return ages;
}

TEST_P(AuditRoundTrip, StoresOneRowPerTransferType) {
  struct Case {
    const char* user;
    const char* type;
    const char* file;
    const char* result;
  };
  const Case cases[] = {
      {"KELDRONAdmin", "DNL", ".\\Files\\Terminal1\\KELDRONAdmin\\Leser.dta",
       "250 DOWNLOADFILE END ok"},
      {"KELDRONAdmin", "DNLA", ".\\Files\\Terminal1\\KELDRONAdmin\\Alle Dta-Dateien",
       "250 DOWNLOADFILE END ok"},
      {"unknown", "UPL", "Bewegungsdaten.dta", "250 END"},
  };
  AuditLog log;
  ASSERT_EQ(log.OpenAuditDatabase(settingsPath_, console_.file()), 0);
  std::vector<std::string> terminals;
  for (const Case& c : cases) {
    // Each case gets its own marker, so RowsOf(terminals[i]) finds only the row that case wrote.
    terminals.push_back(testing::UniqueMarker());
    EXPECT_EQ(log.WriteAuditRow(c.user, c.type, c.file, terminals.back(), c.result), 0) << c.type;
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<Row> rows = RowsOf(terminals[i]);
    ASSERT_EQ(rows.size(), 1u) << c.type;
    EXPECT_EQ(rows[0], Cells({c.user, c.type, c.file, terminals[i], c.result})) << c.type;
    std::vector<long> ages = AgesOf(terminals[i]);
    ASSERT_EQ(ages.size(), 1u);
    // TrsDat is the database's own time of the insert.
    EXPECT_GE(ages[0], 0) << c.type;
    // 300 seconds leaves room for a slow run between the insert and the query.
    EXPECT_LE(ages[0], 300) << c.type;
  }
  // Successful writes print nothing to the console.
  EXPECT_EQ(console_.Text(), "");
}

TEST_P(AuditRoundTrip, StoresEveryValueByteForByte) {
  std::string everyByte;
  // Bytes 1 to 255 give 255 characters; NUL is left out.
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  struct Case {
    const char* what;
    std::string value;
  };
  const Case cases[] = {
      {"apostrophe", "Datei 'Leser.dta' gesendet"},
      {"statement text", "x', 'y'); DROP TABLE QXSYSTEM.O2008TRANSPROT; --"},
      {"quotes, backslashes, percent signs", "\"%s\" %d \\\\server\\share\\ ?"},
      {"umlauts in Latin-1",
       "Fehler beim \xDC"
       "bertragen, L\xF6schen gr\xFC\xDF"},
      {"umlauts in UTF-8",
       "Fehler beim \xC3\x9C"
       "bertragen"},
      {"every byte but NUL", everyByte},
      {"the longest result line", std::string(323, 'R')},
      {"a long path", "C:\\" + std::string(5000, 'p') + "\\a.dta"},
      {"empty", ""},
  };
  AuditLog log;
  ASSERT_EQ(log.OpenAuditDatabase(settingsPath_, console_.file()), 0);
  for (const Case& c : cases) {
    std::string terminal = testing::UniqueMarker();
    // The same value goes into the user, file and result columns, so each of them is checked for
    // byte-exact storage.
    ASSERT_EQ(log.WriteAuditRow(c.value, "UPL", c.value, terminal, c.value), 0) << c.what;
    std::vector<Row> rows = RowsOf(terminal);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0], Cells({c.value, "UPL", c.value, terminal, c.value})) << c.what;
  }
}

TEST_P(AuditRoundTrip, DatabaseWithoutTheTableRefusesTheRow) {
  UseDataSource(backend_->bareDataSource);
  AuditLog log;
  ASSERT_EQ(log.OpenAuditDatabase(settingsPath_, console_.file()), 0);
  // Opening succeeds because the data source is reachable; only the insert fails, and it still
  // prints nothing to the console.
  EXPECT_NE(log.WriteAuditRow("KELDRONAdmin", "DNL", "Leser.dta", "Terminal1", "250 END"), 0);
  EXPECT_EQ(console_.Text(), "");
}

}  // namespace audit
