/*
 * Runs one query for the tests: QueryRows allocates environment, connection and statement handles
 * in that order, binds each parameter as text, executes, and reads each cell in pieces with
 * ReadCell. Any failure returns -1 with the driver's records gathered by Diagnostics. The handles
 * are OdbcHandle locals declared parent first, so they are freed statement first and environment
 * last.
 */
#include "audit/testing/odbc_query.h"

#include <sql.h>
#include <sqlext.h>

#include "audit/odbc_handle.h"

namespace audit::testing {
namespace {

// Gives ODBC a writable pointer into the text's own bytes, as the calls taking SQLCHAR* need.
SQLCHAR* Chars(std::string& text) { return reinterpret_cast<SQLCHAR*>(text.data()); }

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  // Records are numbered from 1; the loop stops at the first one SQLGetDiagRec cannot return.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) {
      break;
    }
    text += reinterpret_cast<char*>(state);
    text += " (" + std::to_string(native) + "): ";
    text += reinterpret_cast<char*>(message);
    text += "\n";
  }
  return text.empty() ? "no diagnostics" : text;
}

// Reads column `column` of the current row as text, in pieces of any length.
int ReadCell(SQLHSTMT statement, SQLUSMALLINT column, std::optional<std::string>* cell) {
  std::string value;
  char buffer[4096];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return -1;
    if (indicator == SQL_NULL_DATA) {
      cell->reset();
      return 0;
    }
    // While more data is left, the buffer is full and holds 4095 characters plus a NUL. A
    // 5000-byte cell: the first call gives indicator 5000, 4095 are appended,
    // SQL_SUCCESS_WITH_INFO; the second gives indicator 905, 905 are appended, SQL_SUCCESS.
    size_t piece = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer)
                       ? sizeof buffer - 1
                       : static_cast<size_t>(indicator);
    value.append(buffer, piece);
    // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means another call continues the
    // cell.
    if (rc == SQL_SUCCESS) break;
  }
  *cell = std::move(value);
  return 0;
}

}  // namespace

int QueryRows(std::string_view dataSource, std::string_view user, std::string_view password,
              std::string_view sql, const std::vector<std::string>& params, std::vector<Row>* rows,
              std::string* error) {
  OdbcHandle environment;
  OdbcHandle connection;
  OdbcHandle statement;
  if (environment.Allocate(SQL_HANDLE_ENV, nullptr) != 0) {
    *error = "no ODBC environment";
    return -1;
  }
  // Declares ODBC 3 on the environment before any connection handle is allocated.
  SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), SQL_IS_INTEGER);
  if (connection.Allocate(SQL_HANDLE_DBC, environment.get()) != 0) {
    *error = "no ODBC connection handle";
    return -1;
  }
  std::string dsn(dataSource), login(user), pass(password), text(sql);
  SQLRETURN rc = SQLConnect(connection.get(), Chars(dsn), static_cast<SQLSMALLINT>(dsn.size()),
                            Chars(login), static_cast<SQLSMALLINT>(login.size()), Chars(pass),
                            static_cast<SQLSMALLINT>(pass.size()));
  if (!SQL_SUCCEEDED(rc)) {
    *error = Diagnostics(SQL_HANDLE_DBC, connection.get());
    return -1;
  }
  // Marked only after SQLConnect succeeded, so Reset disconnects only a live connection.
  connection.MarkConnected();
  if (statement.Allocate(SQL_HANDLE_STMT, connection.get()) != 0) {
    *error = "no ODBC statement handle";
    return -1;
  }
  // Values and lengths live in their own vectors, sized before binding, because the bound pointers
  // are read at SQLExecDirect, after this loop.
  std::vector<std::string> values(params);
  std::vector<SQLLEN> lengths(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    lengths[i] = static_cast<SQLLEN>(values[i].size());
    // An empty value gets column size 1 instead of 0; its length of 0 still sends an empty text.
    rc = SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                          SQL_C_CHAR, SQL_VARCHAR, values[i].empty() ? 1 : values[i].size(), 0,
                          values[i].data(), lengths[i], &lengths[i]);
    if (!SQL_SUCCEEDED(rc)) {
      *error = Diagnostics(SQL_HANDLE_STMT, statement.get());
      return -1;
    }
  }
  rc = SQLExecDirect(statement.get(), Chars(text), static_cast<SQLINTEGER>(text.size()));
  if (!SQL_SUCCEEDED(rc)) {
    *error = Diagnostics(SQL_HANDLE_STMT, statement.get());
    return -1;
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(statement.get(), &columns);
  while (SQL_SUCCEEDED(rc = SQLFetch(statement.get()))) {
    Row row(static_cast<size_t>(columns));
    for (SQLSMALLINT c = 0; c < columns; ++c) {
      if (ReadCell(statement.get(), static_cast<SQLUSMALLINT>(c + 1), &row[c]) != 0) {
        *error = Diagnostics(SQL_HANDLE_STMT, statement.get());
        return -1;
      }
    }
    rows->push_back(std::move(row));
  }
  // The fetch loop ends normally only on SQL_NO_DATA; any other end is an error.
  if (rc != SQL_NO_DATA) {
    *error = Diagnostics(SQL_HANDLE_STMT, statement.get());
    return -1;
  }
  return 0;
}

}  // namespace audit::testing
