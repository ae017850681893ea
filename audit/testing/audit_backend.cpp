/*
 * Helpers for the audit tests: they add SQLite data sources through a script, point the driver
 * manager at their configuration, write the database settings file and make terminal markers.
 */
#include "audit/testing/audit_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "settings/settings_writer.h"
#include "util/testing/test_support.h"

namespace audit::testing {

int AddSqliteSource(const std::string& folder, const std::string& dataSource,
                    const std::string& database, bool withTable) {
  std::vector<std::string> args = {
      ZUBRINOX_DATASOURCE_SCRIPT, "sqlite", folder, dataSource, database,
      ZUBRINOX_SCHEMA_EXTENSION};
  // Without the table, the script gets --no-table as its last argument.
  if (!withTable) args.push_back("--no-table");
  util::RunResult made;
  util::RunProgram("bash", args, "", {}, 60000, &made);
  // The script's stderr is passed on whether or not it succeeded, so a failed setup shows its
  // reason.
  std::fputs(made.err.c_str(), stderr);
  return made.exitCode;
}

void UseOdbcConfiguration(const std::string& folder) {
  ::setenv("ODBCSYSINI", folder.c_str(), 1);
  ::setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
}

std::string UniqueMarker() {
  std::random_device device;
  // Two draws of the device fill the high and low halves; printed as "T" and 16 hex digits, the
  // marker has 17 characters, well inside text.
  uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device();
  char text[32];
  std::snprintf(text, sizeof text, "T%016llx", static_cast<unsigned long long>(value));
  return text;
}

void WriteDatabaseSettings(const std::string& path, std::string_view login,
                           std::string_view password, std::string_view system,
                           std::string_view dataSource) {
  // ASSERT_EQ in a void helper returns at the first failed write, so the later settings are not
  // written and the caller's test has a fatal failure.
  ASSERT_EQ(settings::WriteSetting(path, "DB", "LOGIN", login), settings::kWritten);
  ASSERT_EQ(settings::WriteSetting(path, "DB", "PASS", password), settings::kWritten);
  ASSERT_EQ(settings::WriteSetting(path, "DB", "DB_SYSTEM", system), settings::kWritten);
  ASSERT_EQ(settings::WriteSetting(path, "DB", "DATABASE", dataSource), settings::kWritten);
}

}  // namespace audit::testing
