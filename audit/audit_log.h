// The audit log: one row per run in the table QXSYSTEM.O2008TRANSPROT of the
// ODBC data source that the settings file names. A failure here is reported
// by status (and, for the connection, on the console) but never changes how
// a run ends.
#ifndef ZUBRINOX_AUDIT_AUDIT_LOG_H_
#define ZUBRINOX_AUDIT_AUDIT_LOG_H_

#include <cstdio>
#include <string_view>

#include "audit/odbc_handle.h"

namespace audit {

// Owns the ODBC environment and connection (and, while a row is written, the
// statement); frees them on destruction.
class AuditLog {
 public:
  AuditLog() = default;
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Reads LOGIN, PASS, DB_SYSTEM and DATABASE from the settings file at
  // settingsPath (DATABASE counts only with 1 to 41 characters, else the data
  // source name is empty) and connects to that data source with that user and
  // password, dropping any earlier connection first. Returns 0, or -1 after
  // printing "Datenbankverbindung fehlgeschlagen, Fehler: -1\n" on console
  // (when console is not null).
  int OpenAuditDatabase(std::string_view settingsPath, std::FILE* console);

  // OpenAuditDatabase with the settings file at its fixed place, relative to
  // the working folder (settings::kSettingsPath).
  int OpenAuditDatabase(std::FILE* console);

  // Inserts one row (TrsDat = the database's CURRENT_TIMESTAMP, then user,
  // transfer type, file, terminal and result text, each stored byte for byte)
  // through a prepared statement. Returns 0, or non-zero on failure: the
  // driver's native error when it reports one, else -1 (also when no
  // connection is open).
  int WriteAuditRow(std::string_view user, std::string_view transferType, std::string_view file,
                    std::string_view terminal, std::string_view resultText);

 private:
  // Declared in this order so that the connection goes before the environment.
  OdbcHandle environment_;
  OdbcHandle connection_;
};

}  // namespace audit

#endif  // ZUBRINOX_AUDIT_AUDIT_LOG_H_
