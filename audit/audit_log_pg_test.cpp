// The audit log against a real PostgreSQL server through psqlODBC. The server
// is started before these tests and stopped after them by the ctest fixture
// (audit/testing/pg_cluster.sh); without it every test fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "audit/audit_log.h"
#include "audit/testing/audit_log_cases.h"
#include "util/testing/test_support.h"

namespace audit {
namespace {

// Checks that the test server's state folder holds an odbc.ini and points the ODBC configuration
// at that folder before any test runs.
class PostgresSources : public ::testing::Environment {
 public:
  void SetUp() override {
    // A missing odbc.ini stops SetUp here with a hint, before the configuration is switched.
    ASSERT_TRUE(std::filesystem::exists(std::string(ZUBRINOX_PG_STATE) + "/odbc.ini"))
        << "no PostgreSQL test server: run these tests through ctest, or start one with "
           "audit/testing/pg_cluster.sh start "
        << ZUBRINOX_PG_STATE;
    testing::UseOdbcConfiguration(ZUBRINOX_PG_STATE);
  }

  // The function-local static is built on the first call and returned by reference; its query
  // gives a row's age in whole seconds, LOCALTIMESTAMP minus TrsDat, for the terminal bound to the
  // placeholder.
  static const testing::AuditBackend& Backend() {
    static const testing::AuditBackend backend = {
        "zubrinox_pg",
        "zubrinox_pg_bare",
        "zubrinox_audit",
        "Audit'Pass1",
        "SELECT CAST(EXTRACT(EPOCH FROM (LOCALTIMESTAMP - TrsDat)) AS INTEGER) "
        "FROM QXSYSTEM.O2008TRANSPROT WHERE TrsTrm = ?",
    };
    return backend;
  }
};

// Registering at namespace scope happens before the tests run; gtest takes ownership of the new
// environment.
const ::testing::Environment* const kSources =
    ::testing::AddGlobalTestEnvironment(new PostgresSources);

INSTANTIATE_TEST_SUITE_P(Postgres, AuditRoundTrip,
                         ::testing::Values(BackendParam{"PostgreSQL", &PostgresSources::Backend}),
                         BackendName);

using PostgresLoginTest = AuditRoundTrip;

// A password the server refuses must give -1 and the same single console line as any other
// connection failure.
TEST_P(PostgresLoginTest, WrongPasswordIsAFailedConnection) {
  // The settings file is removed first so the new settings start from no file.
  std::remove(settingsPath_.c_str());
  testing::WriteDatabaseSettings(settingsPath_, backend_->login, "not the password", "TESTDB",
                                 backend_->dataSource);
  AuditLog log;
  EXPECT_EQ(log.OpenAuditDatabase(settingsPath_, console_.file()), -1);
  EXPECT_EQ(console_.Text(), "Datenbankverbindung fehlgeschlagen, Fehler: -1\n");
}

INSTANTIATE_TEST_SUITE_P(Postgres, PostgresLoginTest,
                         ::testing::Values(BackendParam{"PostgreSQL", &PostgresSources::Backend}),
                         BackendName);

}  // namespace
}  // namespace audit
