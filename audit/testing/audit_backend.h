// Test support: a database behind an ODBC data source that the audit tests
// write to and read back from, and the settings files they need.
#ifndef ZUBRINOX_AUDIT_TESTING_AUDIT_BACKEND_H_
#define ZUBRINOX_AUDIT_TESTING_AUDIT_BACKEND_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace audit::testing {

struct AuditBackend {
  std::string dataSource;      // holds QXSYSTEM.O2008TRANSPROT
  std::string bareDataSource;  // reachable, but without the audit table
  std::string login;
  std::string password;
  // A query giving, for the rows whose TrsTrm equals its one parameter, the
  // whole seconds between TrsDat and the database's current time.
  std::string ageSecondsQuery;
};

// Adds the SQLite data source `dataSource` for the database file `database`
// (created, with the audit table when withTable) to the ODBC configuration
// in folder, through audit/testing/odbc_datasource.sh. Returns its exit
// status (-1 when it did not exit normally); what it printed to stderr goes
// to this process's stderr.
int AddSqliteSource(const std::string& folder, const std::string& dataSource,
                    const std::string& database, bool withTable);

// Points this process's ODBC driver manager at the configuration in folder.
// The driver manager reads it once, so a process uses only one.
void UseOdbcConfiguration(const std::string& folder);

// Writes the settings file at path with the four database settings.
void WriteDatabaseSettings(const std::string& path, std::string_view login,
                           std::string_view password, std::string_view system,
                           std::string_view dataSource);

// A text no other test run uses, short enough for the terminal column.
std::string UniqueMarker();

}  // namespace audit::testing

#endif  // ZUBRINOX_AUDIT_TESTING_AUDIT_BACKEND_H_
