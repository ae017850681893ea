#include "audit/audit_log.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings_reader.h"
#include "util/diagnostic.h"
#include "util/file.h"

namespace audit {
namespace {

// Column order and spacing as the table has always been written; the values
// travel as parameters, so no value can change the statement.
constexpr const char* kInsertStatement =
    "INSERT INTO QXSYSTEM.O2008TRANSPROT   (TrsDat,   TrsUsr,  TrsTyp,  TrsFile, TrsTrm,  TrsSta) "
    "VALUES   (CURRENT_TIMESTAMP, ?, ?, ?, ?, ?)";
// A spooled row keeps the time it was written.
constexpr const char* kInsertTimedStatement =
    "INSERT INTO QXSYSTEM.O2008TRANSPROT   (TrsDat,   TrsUsr,  TrsTyp,  TrsFile, TrsTrm,  TrsSta) "
    "VALUES   (?, ?, ?, ?, ?, ?)";

// Seconds a connection attempt may take where the driver honours it.
constexpr SQLULEN kLoginTimeoutSeconds = 30;

// The longest data source name that counts; a longer one is not used at all.
constexpr size_t kMaxDataSourceName = 41;

// How long a run waits for the spool's lock: to deliver (another run is
// delivering: leave it to that one), and to append (a delivering run holds
// it for at most about one insert's time-out beyond kDeliveryBudget).
constexpr int kDeliveryLockWaitMs = 2000;
constexpr int kAppendLockWaitMs = 45000;
// A delivery starts no insert after this long, so that the lock is given
// back soon.
constexpr auto kDeliveryBudget = std::chrono::seconds(10);

SQLCHAR* Chars(std::string& text) { return reinterpret_cast<SQLCHAR*>(text.data()); }

bool FitsSmallLength(const std::string& text) { return text.size() <= 32767; }

// A text as part of a message line: control bytes are shown as '?'.
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

// The first diagnostic record of a handle.
struct Diagnostic {
  std::string state;  // the SQLSTATE, "-----" when the driver gave none
  long native = 0;
  std::string message;
};

Diagnostic FirstDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic diagnostic;
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  std::vector<SQLCHAR> message(2048);
  SQLSMALLINT length = 0;
  SQLRETURN rc = handle == SQL_NULL_HANDLE
                     ? SQL_NO_DATA
                     : SQLGetDiagRec(type, handle, 1, state, &native, message.data(),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
  if (!SQL_SUCCEEDED(rc)) {
    diagnostic.state = "-----";
    diagnostic.message = "keine Meldung des Treibers";
    return diagnostic;
  }
  diagnostic.state = reinterpret_cast<const char*>(state);
  diagnostic.native = native;
  size_t size = std::min<size_t>(static_cast<size_t>(length < 0 ? 0 : length), message.size() - 1);
  diagnostic.message.assign(reinterpret_cast<const char*>(message.data()), size);
  // One line: line ends and tabs become blanks, trailing blanks go.
  for (char& c : diagnostic.message) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  diagnostic.message = Printable(diagnostic.message);
  while (!diagnostic.message.empty() && diagnostic.message.back() == ' ') {
    diagnostic.message.pop_back();
  }
  return diagnostic;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Whether the failure is one of load or of a lock held elsewhere, which
// passes: a server out of connection slots, a busy or locked database, a
// serialisation conflict, a time-out.
bool IsPassing(const Diagnostic& d) {
  static const char* const kStates[] = {"53300", "53000", "57P03", "40001",
                                        "40P01", "HYT00", "HYT01"};
  for (const char* state : kStates) {
    if (d.state == state) return true;
  }
  return Contains(d.message, "too many clients") || Contains(d.message, "too many connections") ||
         Contains(d.message, "connection slots are reserved") ||
         Contains(d.message, "database is locked") || Contains(d.message, "database is busy") ||
         Contains(d.message, "database table is locked");
}

// The native error as the row's result: -1 when the driver reports none (or
// 0), so that a failure never reads as 0.
int FailureCode(const Diagnostic& d) { return d.native != 0 ? static_cast<int>(d.native) : -1; }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Seconds since 1970-01-01 00:00:00 of a "YYYY-MM-DD HH:MM:SS" text read as
// it stands (no time zone); false when the text does not start with one.
bool SecondsOf(std::string_view text, long long* seconds) {
  if (text.size() < 19) return false;
  auto number = [&](size_t at, size_t digits, long long* out) {
    long long value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
  };
  long long y, mo, d, h, mi, s;
  if (!number(0, 4, &y) || !number(5, 2, &mo) || !number(8, 2, &d) || !number(11, 2, &h) ||
      !number(14, 2, &mi) || !number(17, 2, &s) || mo < 1 || mo > 12 || d < 1 || d > 31) {
    return false;
  }
  *seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
             h * 3600 + mi * 60 + s;
  return true;
}

// The "YYYY-MM-DD HH:MM:SS" text of seconds since 1970-01-01 00:00:00.
std::string TimeText(long long seconds) {
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  long long rest = seconds - days * 86400;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", y, m, d, rest / 3600,
                rest / 60 % 60, rest % 60);
  return text;
}

// The machine's local time now, as a spool row keeps it.
std::string LocalNow() {
  std::tm local{};
  if (util::LocalTime(std::time(nullptr), &local) != 0) return "1970-01-01 00:00:00";
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The database's CURRENT_TIMESTAMP less the machine's local time, rounded to
// the quarter hour: what turns a spooled local time into the time the
// database would have given the row (a SQLite file keeps UTC, a PostgreSQL
// server its session's zone). 0 when the database does not say.
long long DatabaseOffsetSeconds(void* connection) {
  OdbcHandle statement;
  if (statement.Allocate(SQL_HANDLE_STMT, connection) != 0) return 0;
  std::string query = "SELECT CURRENT_TIMESTAMP";
  if (!SQL_SUCCEEDED(SQLExecDirect(statement.get(), Chars(query), SQL_NTS))) return 0;
  std::string local = LocalNow();
  if (!SQL_SUCCEEDED(SQLFetch(statement.get()))) return 0;
  char text[64] = {};
  SQLLEN length = 0;
  if (!SQL_SUCCEEDED(SQLGetData(statement.get(), 1, SQL_C_CHAR, text, sizeof text, &length))) {
    return 0;
  }
  long long database = 0;
  long long machine = 0;
  if (!SecondsOf(text, &database) || !SecondsOf(local, &machine)) return 0;
  constexpr long long kQuarter = 15 * 60;
  long long offset = database - machine;
  return (offset >= 0 ? offset + kQuarter / 2 : offset - kQuarter / 2) / kQuarter * kQuarter;
}

}  // namespace

int AuditLog::OpenAuditDatabase(std::FILE* console) {
  return OpenAuditDatabase(settings::kSettingsPath, console);
}

int AuditLog::OpenAuditDatabase(std::string_view settingsPath, std::FILE* console) {
  settingsPath_ = settingsPath;
  settingsShown_ = util::AbsolutePath(settingsPath);
  haveSettings_ = true;
  // The window for trying again opens now: an attempt that itself waits long
  // (a driver waiting for a lock) leaves no time for another.
  retryEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryWindowMs);
  nextWaitMs_ = 100;
  tries_ = 0;

  std::vector<std::string> values;
  std::string why;
  if (settings::ReadClearSettings({"LOGIN", "PASS", "DB_SYSTEM", "DATABASE"}, settingsPath, &values,
                                  &why) != 0) {
    util::Diagnose("Audit: Einstellungen lesen fehlgeschlagen: %s: %s", settingsShown_.c_str(),
                   why.c_str());
  }
  std::string login = values[0];
  std::string password = values[1];
  std::string dataSource = values[3];
  if (dataSource.empty() || dataSource.size() > kMaxDataSourceName) dataSource.clear();

  connection_.Reset();
  bool connected = false;
  Diagnostic failure{"-----", 0, "Anmeldename oder Passwort zu lang"};
  if (FitsSmallLength(login) && FitsSmallLength(password)) {
    if (environment_.Allocate(SQL_HANDLE_ENV, nullptr) == 0) {
      SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)),
                    SQL_IS_INTEGER);
    }
    for (;;) {
      if (!environment_.IsValid() ||
          connection_.Allocate(SQL_HANDLE_DBC, environment_.get()) != 0) {
        failure = {"-----", 0, "der ODBC-Treibermanager gibt keine Verbindung her"};
        break;
      }
      SQLSetConnectAttr(connection_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), SQL_IS_UINTEGER);
      SQLRETURN rc = SQLConnect(connection_.get(), Chars(dataSource),
                                static_cast<SQLSMALLINT>(dataSource.size()), Chars(login),
                                static_cast<SQLSMALLINT>(login.size()), Chars(password),
                                static_cast<SQLSMALLINT>(password.size()));
      if (SQL_SUCCEEDED(rc)) {
        connected = true;
        break;
      }
      failure = FirstDiagnostic(SQL_HANDLE_DBC, connection_.get());
      connection_.Reset();
      if (!IsPassing(failure) || !WaitToRetry()) break;
    }
  }
  if (!connected) {
    util::Diagnose(
        "Audit: Verbinden mit Datenquelle \"%s\" fehlgeschlagen%s, SQLSTATE %s, nativer Fehler "
        "%ld: %s (Einstellungsdatei %s)",
        Printable(dataSource).c_str(),
        tries_ > 0 ? (" nach " + std::to_string(tries_ + 1) + " Versuchen").c_str() : "",
        failure.state.c_str(), failure.native, failure.message.c_str(), settingsShown_.c_str());
    connection_.Reset();
    environment_.Reset();
    if (console != nullptr) {
      std::fprintf(console, "Datenbankverbindung fehlgeschlagen, Fehler: %d\n", -1);
      std::fflush(console);
    }
    return -1;
  }
  connection_.MarkConnected();
  return 0;
}

bool AuditLog::WaitToRetry() {
  auto now = std::chrono::steady_clock::now();
  auto wait = std::chrono::milliseconds(nextWaitMs_);
  if (now + wait > retryEnd_) return false;
  std::this_thread::sleep_for(wait);
  nextWaitMs_ = std::min(nextWaitMs_ * 2, 1000);
  ++tries_;
  return true;
}

int AuditLog::Insert(const SpoolRow& row, bool withTime, const char* what, std::string* state) {
  const char* step = "Anweisung vorbereiten";
  Diagnostic failure;
  int triesBefore = tries_;
  for (;;) {
    OdbcHandle statement;
    if (statement.Allocate(SQL_HANDLE_STMT, connection_.get()) != 0) {
      failure = FirstDiagnostic(SQL_HANDLE_DBC, connection_.get());
      step = "Anweisung anlegen";
    } else {
      SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kStatementTimeoutSeconds)),
                     SQL_IS_UINTEGER);
      std::string text = withTime ? kInsertTimedStatement : kInsertStatement;
      SQLRETURN rc = SQLPrepare(statement.get(), Chars(text), SQL_NTS);
      step = "Anweisung vorbereiten";
      std::vector<std::string_view> values;
      if (withTime) values.push_back(row.time);
      for (std::string_view v : {std::string_view(row.user), std::string_view(row.transferType),
                                 std::string_view(row.file), std::string_view(row.terminal),
                                 std::string_view(row.resultText)}) {
        values.push_back(v);
      }
      std::vector<SQLLEN> lengths(values.size());
      for (size_t i = 0; SQL_SUCCEEDED(rc) && i < values.size(); ++i) {
        step = "Werte binden";
        std::string_view value = values[i];
        // An empty text still needs a buffer and a column size of at least 1.
        auto* data = const_cast<char*>(value.empty() ? "" : value.data());
        lengths[i] = static_cast<SQLLEN>(value.size());
        SQLULEN columnSize = value.empty() ? 1 : value.size();
        bool isTime = withTime && i == 0;
        rc = SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                              SQL_C_CHAR, isTime ? SQL_TYPE_TIMESTAMP : SQL_VARCHAR,
                              isTime ? 19 : columnSize, 0, data, lengths[i], &lengths[i]);
      }
      if (SQL_SUCCEEDED(rc)) {
        step = "Einfuegen";
        rc = SQLExecute(statement.get());
      }
      if (SQL_SUCCEEDED(rc)) return 0;
      failure = FirstDiagnostic(SQL_HANDLE_STMT, statement.get());
    }
    if (!IsPassing(failure) || !WaitToRetry()) break;
  }
  int tries = tries_ - triesBefore;
  if (state != nullptr) *state = failure.state;
  util::Diagnose(
      "Audit: %s fehlgeschlagen (%s)%s, SQLSTATE %s, nativer Fehler %ld: %s "
      "(Einstellungsdatei %s)",
      step, what, tries > 0 ? (" nach " + std::to_string(tries + 1) + " Versuchen").c_str() : "",
      failure.state.c_str(), failure.native, failure.message.c_str(), settingsShown_.c_str());
  return FailureCode(failure);
}

void AuditLog::DeliverSpool() {
  const std::string spool = SpoolPathFor(settingsPath_);
  // Nothing waits (the usual case): no lock to take.
  if (util::FileSize(spool) <= 0) return;
  util::FileLock lock;
  std::string why;
  // Another run delivering holds the lock: the rows are its to deliver.
  if (lock.Acquire(SpoolLockPath(spool), kDeliveryLockWaitMs, &why) != 0) return;
  std::vector<std::string> lines;
  if (ReadSpoolLines(spool, &lines, &why) != 0) {
    util::Diagnose("Audit: Vormerkdatei %s nicht lesbar: %s", util::AbsolutePath(spool).c_str(),
                   why.c_str());
    return;
  }
  if (lines.empty()) return;
  const long long offset = DatabaseOffsetSeconds(connection_.get());
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> kept;
  bool delivering = true;
  int damaged = 0;
  for (const std::string& line : lines) {
    SpoolRow row;
    if (!DecodeSpoolRow(line, &row)) {
      ++damaged;
      kept.push_back(line);
      continue;
    }
    if (delivering && std::chrono::steady_clock::now() - started > kDeliveryBudget) {
      delivering = false;
    }
    if (delivering) {
      long long seconds = 0;
      if (SecondsOf(row.time, &seconds)) row.time = TimeText(seconds + offset);
      std::string state;
      if (Insert(row, true, "vorgemerkte Zeile nachtragen", &state) == 0) continue;
      // A row the database refuses for its data (SQLSTATE class 22 or 23)
      // stays behind; the rows after it go on. Any other failure is the
      // database's, and ends the delivery.
      delivering = state.starts_with("22") || state.starts_with("23");
    }
    kept.push_back(line);
  }
  if (damaged > 0) {
    util::Diagnose("Audit: %d Zeilen der Vormerkdatei %s sind unlesbar und bleiben dort", damaged,
                   util::AbsolutePath(spool).c_str());
  }
  if (kept.size() != lines.size() && RewriteSpool(spool, kept, &why) != 0) {
    util::Diagnose(
        "Audit: Vormerkdatei %s nicht neu geschrieben (%s); ihre Zeilen werden noch einmal "
        "nachgetragen",
        util::AbsolutePath(spool).c_str(), why.c_str());
  }
}

void AuditLog::Spool(const SpoolRow& row) {
  const std::string spool = SpoolPathFor(settingsPath_);
  const std::string shown = util::AbsolutePath(spool);
  std::string why;
  if (AppendSpoolRow(spool, row, kAppendLockWaitMs, &why) != 0) {
    util::Diagnose("Audit: Zeile verloren, nicht in der Vormerkdatei %s: %s", shown.c_str(),
                   why.c_str());
    return;
  }
  util::Diagnose("Audit: Zeile in %s vorgemerkt; der naechste Lauf mit Datenbank traegt sie nach",
                 shown.c_str());
}

int AuditLog::WriteAuditRow(std::string_view user, std::string_view transferType,
                            std::string_view file, std::string_view terminal,
                            std::string_view resultText) {
  SpoolRow row{LocalNow(),        std::string(user),     std::string(transferType),
               std::string(file), std::string(terminal), std::string(resultText)};
  int result = -1;
  if (connection_.IsValid()) {
    DeliverSpool();
    result = Insert(row, false, "Zeile dieses Laufs", nullptr);
  }
  if (result != 0 && haveSettings_) Spool(row);
  return result;
}

}  // namespace audit
