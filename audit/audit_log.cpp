#include "audit/audit_log.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "settings/settings_reader.h"

namespace audit {
namespace {

// Column order and spacing as the table has always been written; the five
// values travel as parameters, so no value can change the statement.
constexpr const char* kInsertStatement =
    "INSERT INTO QXSYSTEM.O2008TRANSPROT   (TrsDat,   TrsUsr,  TrsTyp,  TrsFile, TrsTrm,  TrsSta) "
    "VALUES   (CURRENT_TIMESTAMP, ?, ?, ?, ?, ?)";

// Seconds a connection attempt may take where the driver honours it.
constexpr SQLULEN kLoginTimeoutSeconds = 30;

// The longest data source name that counts; a longer one is not used at all.
constexpr size_t kMaxDataSourceName = 41;

std::string ReadClearSetting(std::string_view settingsPath, std::string_view key) {
  settings::SettingRecord record;
  settings::ReadSetting("", key, 0, settingsPath, &record);
  return record.value;
}

SQLCHAR* Chars(std::string& text) { return reinterpret_cast<SQLCHAR*>(text.data()); }

bool FitsSmallLength(const std::string& text) { return text.size() <= 32767; }

// The native error of the handle's first diagnostic record, or -1 when the
// driver reports none (or reports 0), so that a failure never reads as 0.
int NativeError(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[1000] = {};
  SQLSMALLINT messageLength = 0;
  SQLRETURN rc =
      SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &messageLength);
  if (!SQL_SUCCEEDED(rc) || native == 0) return -1;
  return static_cast<int>(native);
}

// Maps a failed call's return code to the row's result.
int FailureCode(SQLRETURN rc, SQLHANDLE statement) {
  if (rc == SQL_ERROR) return NativeError(SQL_HANDLE_STMT, statement);
  return rc != 0 ? rc : -1;
}

}  // namespace

int AuditLog::OpenAuditDatabase(std::FILE* console) {
  return OpenAuditDatabase(settings::kSettingsPath, console);
}

int AuditLog::OpenAuditDatabase(std::string_view settingsPath, std::FILE* console) {
  std::string login = ReadClearSetting(settingsPath, "LOGIN");
  std::string password = ReadClearSetting(settingsPath, "PASS");
  [[maybe_unused]] std::string system = ReadClearSetting(settingsPath, "DB_SYSTEM");
  std::string dataSource = ReadClearSetting(settingsPath, "DATABASE");
  if (dataSource.empty() || dataSource.size() > kMaxDataSourceName) dataSource.clear();

  connection_.Reset();
  bool connected = false;
  if (FitsSmallLength(login) && FitsSmallLength(password) &&
      environment_.Allocate(SQL_HANDLE_ENV, nullptr) == 0) {
    SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), SQL_IS_INTEGER);
    if (connection_.Allocate(SQL_HANDLE_DBC, environment_.get()) == 0) {
      SQLSetConnectAttr(connection_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), SQL_IS_UINTEGER);
      SQLRETURN rc = SQLConnect(connection_.get(), Chars(dataSource),
                                static_cast<SQLSMALLINT>(dataSource.size()), Chars(login),
                                static_cast<SQLSMALLINT>(login.size()), Chars(password),
                                static_cast<SQLSMALLINT>(password.size()));
      connected = SQL_SUCCEEDED(rc);
    }
  }
  if (!connected) {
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

int AuditLog::WriteAuditRow(std::string_view user, std::string_view transferType,
                            std::string_view file, std::string_view terminal,
                            std::string_view resultText) {
  if (!connection_.IsValid()) return -1;
  OdbcHandle statement;
  if (statement.Allocate(SQL_HANDLE_STMT, connection_.get()) != 0) return -1;
  std::string text = kInsertStatement;
  SQLRETURN rc = SQLPrepare(statement.get(), Chars(text), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return FailureCode(rc, statement.get());

  const std::string_view values[] = {user, transferType, file, terminal, resultText};
  SQLLEN lengths[5];
  for (SQLUSMALLINT i = 0; i < 5; ++i) {
    std::string_view value = values[i];
    // An empty text still needs a buffer and a column size of at least 1.
    auto* data = const_cast<char*>(value.empty() ? "" : value.data());
    lengths[i] = static_cast<SQLLEN>(value.size());
    SQLULEN columnSize = value.empty() ? 1 : value.size();
    rc = SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                          SQL_C_CHAR, SQL_VARCHAR, columnSize, 0, data, lengths[i], &lengths[i]);
    if (!SQL_SUCCEEDED(rc)) return FailureCode(rc, statement.get());
  }
  rc = SQLExecute(statement.get());
  if (!SQL_SUCCEEDED(rc)) return FailureCode(rc, statement.get());
  return 0;
}

}  // namespace audit
