/*
 * Reads the key=value pairs that the cluster script left in its state folder, and uses the psql
 * path, host and port from them to run administrator sessions. PgDatabase builds on those
 * sessions. It creates a uniquely named database, loads the audit table script into it as
 * kPgLogin, and registers an ODBC data source for it. It drops the database on destruction, but
 * only if creation succeeded. SlotHolder opens ODBC connections in the process-wide environment it
 * allocates, and closes them newest first.
 */
#include "tests/pg_server.h"

#include <sql.h>
#include <sqlext.h>

#include <fstream>

#include "audit/testing/audit_backend.h"
#include "util/text.h"

namespace e2e {

PgServer::PgServer(const std::string& stateDir) {
  // A missing file leaves values_ empty, so Running() is false and Admin's values_.at calls throw.
  std::ifstream env(stateDir + "/cluster.env");
  std::string line;
  while (std::getline(env, line)) {
    size_t eq = line.find('=');
    // Lines without '=' are skipped, and the value keeps any later '=' because only the first one
    // splits. A repeated key keeps its last value.
    if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

util::RunResult PgServer::Admin(const std::string& database,
                                const std::vector<std::string>& commands, int timeoutMs) const {
  std::vector<std::string> args = {"-X", "-q",
                                   "-A", "-t",
                                   "-v", "ON_ERROR_STOP=1",
                                   "-h", values_.at("PG_ROOT"),
                                   "-p", Port(),
                                   "-U", "zubrinox_admin",
                                   "-d", database};
  for (const std::string& command : commands) {
    // A "\i FILE" command becomes "-f FILE" and anything else becomes "-c"; psql runs them in
    // order, and ON_ERROR_STOP turns the first failure into a nonzero exit.
    bool script = command.starts_with("\\i ");
    args.push_back(script ? "-f" : "-c");
    args.push_back(script ? command.substr(3) : command);
  }
  util::RunResult result;
  util::RunProgram(values_.at("PG_BIN") + "/psql", args, "", {}, timeoutMs, &result);
  return result;
}

PgDatabase::PgDatabase(const PgServer& server) : server_(server), name_("zx_" + LowerMarker()) {}

PgDatabase::~PgDatabase() {
  // FORCE ends sessions still connected to the database, which a DROP would otherwise wait on or
  // refuse.
  if (made_) server_.Admin("postgres", {"DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"});
}

::testing::AssertionResult PgDatabase::Make(const std::string& odbcDir) {
  util::RunResult made =
      server_.Admin("postgres", {"CREATE DATABASE " + name_ + " OWNER " + kPgLogin +
                                 " ENCODING 'SQL_ASCII' TEMPLATE template0"});
  if (made.exitCode != 0) return ::testing::AssertionFailure() << made.err;
  // Set before the script runs, so a later failure still has the database dropped.
  made_ = true;
  // SET ROLE makes the script's objects belong to kPgLogin rather than the administrator.
  made = server_.Admin(name_,
                       {"SET ROLE " + kPgLogin, "\\i " + std::string(ZUBRINOX_SOURCE_DIR) +
                                                    "/audit/sql/postgresql/o2008transprot.sql"});
  if (made.exitCode != 0) return ::testing::AssertionFailure() << made.err;
  util::RunResult source;
  util::RunProgram("bash",
                   {std::string(ZUBRINOX_SOURCE_DIR) + "/audit/testing/odbc_datasource.sh",
                    "postgresql", odbcDir, "zx_pg", "127.0.0.1", server_.Port(), name_},
                   "", {}, 60000, &source);
  if (source.exitCode != 0) return ::testing::AssertionFailure() << source.err;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> PgDatabase::Rows() const {
  util::RunResult rows =
      Sql({"SELECT TrsDat::text || '|' || TrsUsr || '|' || TrsTyp || '|' || TrsFile || '|' || "
           "TrsTrm || '|' || TrsSta FROM QXSYSTEM.O2008TRANSPROT ORDER BY xmin::text::bigint"});
  EXPECT_EQ(rows.exitCode, 0) << rows.err;
  std::vector<std::string> lines;
  size_t start = 0;
  // The output "a\nb\n" gives {"a","b"}: a final newline adds no empty row, and empty output gives
  // no rows.
  while (start < rows.out.size()) {
    size_t end = rows.out.find('\n', start);
    if (end == std::string::npos) end = rows.out.size();
    lines.push_back(rows.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

SlotHolder::~SlotHolder() {
  ReleaseAll();
  // The environment is freed only after every connection made from it is gone.
  if (environment_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
}

int SlotHolder::Hold(const std::string& odbcDir, const std::string& dataSource, int count) {
  audit::testing::UseOdbcConfiguration(odbcDir);
  if (environment_ == nullptr) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_);
    SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0);
  }
  // Only tops up: with 3 open and count 5, at most 2 more are tried, and the first failure stops
  // the loop.
  while (static_cast<int>(sessions_.size()) < count) {
    SQLHANDLE connection = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection))) break;
    // Copies give SQLConnect the non-const buffers it takes.
    std::string source = dataSource, user = kPgLogin, password = kPgPassword;
    SQLRETURN rc = SQLConnect(connection, reinterpret_cast<SQLCHAR*>(source.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(user.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      SQLFreeHandle(SQL_HANDLE_DBC, connection);
      break;
    }
    sessions_.push_back(connection);
  }
  return static_cast<int>(sessions_.size());
}

void SlotHolder::ReleaseOne() {
  if (sessions_.empty()) return;
  SQLDisconnect(sessions_.back());
  SQLFreeHandle(SQL_HANDLE_DBC, sessions_.back());
  sessions_.pop_back();
}

void SlotHolder::ReleaseAll() {
  while (!sessions_.empty()) ReleaseOne();
}

std::string LowerMarker() {
  std::string marker = audit::testing::UniqueMarker();
  return util::LowerInPlace(marker);
}

}  // namespace e2e
