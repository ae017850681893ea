// The audit log: one row per run in the table QXSYSTEM.O2008TRANSPROT of the
// ODBC data source that the settings file names. A failure here never
// changes how a run ends, but none is silent:
// - every failure (reading the settings, connecting, preparing, binding,
//   inserting) prints one line on standard error (util::Diagnose) with the
//   step, the ODBC SQLSTATE, the native error and the driver's message, and
//   the absolute path of the settings file;
// - a connection refused for load (too many clients) and a busy or locked
//   database are tried again, 100 ms after a failure, doubling to 1 s, while
//   the 10 s since the run first tried to connect last; an insert may take
//   at most 30 s (kStatementTimeoutSeconds), so no lock held elsewhere holds
//   the run;
// - a row that still cannot be written is appended durably to the spool
//   beside the settings file (audit/audit_spool.h), and every later run that
//   reaches the database first delivers the spooled rows, in order, with the
//   time they were written, then its own. Delivery is at least once: a run
//   that ends between an insert and the spool's rewrite leaves the row in the
//   spool, to be inserted again.
#ifndef ZUBRINOX_AUDIT_AUDIT_LOG_H_
#define ZUBRINOX_AUDIT_AUDIT_LOG_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "audit/audit_spool.h"
#include "audit/odbc_handle.h"

namespace audit {

// The longest an insert may take, in seconds (SQL_ATTR_QUERY_TIMEOUT).
inline constexpr int kStatementTimeoutSeconds = 30;

// How long a run tries again after a connection refused for load or a busy
// database, in milliseconds.
inline constexpr int kRetryWindowMs = 10000;

// Owns the ODBC environment and connection (and, while a row is written, the
// statement); frees them on destruction.
class AuditLog {
 public:
  AuditLog() = default;
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Reads LOGIN, PASS, DB_SYSTEM and DATABASE from the settings file at
  // settingsPath in one pass (DATABASE counts only with 1 to 41 characters,
  // else the data source name is empty) and connects to that data source
  // with that user and password, dropping any earlier connection first.
  // Returns 0, or -1 after printing "Datenbankverbindung fehlgeschlagen,
  // Fehler: -1\n" on console (when console is not null) and the reason on
  // standard error. The settings path also names the spool, for
  // WriteAuditRow.
  int OpenAuditDatabase(std::string_view settingsPath, std::FILE* console);

  // OpenAuditDatabase with the settings file at its fixed place, relative to
  // the working folder (settings::kSettingsPath).
  int OpenAuditDatabase(std::FILE* console);

  // Writes one row (TrsDat = now, then user, transfer type, file, terminal
  // and result text, each stored byte for byte) through a prepared
  // statement, after delivering the spooled rows when connected. A row that
  // cannot be written (no connection, a failed insert) goes to the spool of
  // the settings file last opened (none before any OpenAuditDatabase).
  // Returns 0 when the row is in the database, else non-zero: the driver's
  // native error when it reports one, else -1.
  int WriteAuditRow(std::string_view user, std::string_view transferType, std::string_view file,
                    std::string_view terminal, std::string_view resultText);

 private:
  // Inserts one row; with a time, TrsDat is that time (as the database keeps
  // it), else CURRENT_TIMESTAMP. Tries again within the retry window.
  // Returns 0, or the failure code after printing its line (`what` names the
  // row) with *state (when given) holding the SQLSTATE.
  int Insert(const SpoolRow& row, bool withTime, const char* what, std::string* state);

  // Delivers the spooled rows, in order, until the database fails (a row it
  // refuses for its data only stays behind), and rewrites the spool with
  // those not delivered.
  void DeliverSpool();

  // Appends the row to the spool and says so (or why not) on standard error.
  void Spool(const SpoolRow& row);

  // Waits before the next try when the retry window allows one; returns
  // false (without waiting) when it does not.
  bool WaitToRetry();

  // Declared in this order so that the connection goes before the environment.
  OdbcHandle environment_;
  OdbcHandle connection_;
  // The settings file as given, and as the messages show it.
  std::string settingsPath_;
  std::string settingsShown_;
  bool haveSettings_ = false;
  // The end of the window for trying again, kRetryWindowMs after the
  // connection was first tried (none before).
  std::chrono::steady_clock::time_point retryEnd_;
  int nextWaitMs_ = 100;
  int tries_ = 0;
};

}  // namespace audit

#endif  // ZUBRINOX_AUDIT_AUDIT_LOG_H_
