// Test support for end-to-end tests against a throwaway PostgreSQL server
// (audit/testing/pg_cluster.sh): the server as its administrator sees it, a
// database of a test's own with the audit table, and sessions that fill the
// server's connection slots.
#ifndef ZUBRINOX_TESTS_PG_SERVER_H_
#define ZUBRINOX_TESTS_PG_SERVER_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/testing/test_support.h"

namespace e2e {

// The role the audit tables belong to, and its password.
inline const std::string kPgLogin = "zubrinox_audit";
inline const std::string kPgPassword = "Audit'Pass1";

// A server that pg_cluster.sh started with its state in a folder.
class PgServer {
 public:
  explicit PgServer(const std::string& stateDir);

  bool Running() const { return values_.count("PG_PORT") != 0; }
  std::string Port() const { return values_.at("PG_PORT"); }

  // Runs the commands (SQL, or "\i FILE" for a script) in one session on
  // database as the administrator; the rows come back one a line, columns
  // separated by '|'.
  util::RunResult Admin(const std::string& database, const std::vector<std::string>& commands,
                        int timeoutMs = 60000) const;

 private:
  std::map<std::string, std::string> values_;
};

// A database of the test's own on a server, with the audit table owned by
// kPgLogin, reached through the data source "zx_pg"; dropped on destruction.
class PgDatabase {
 public:
  explicit PgDatabase(const PgServer& server);
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // Creates the database and adds the data source to the ODBC configuration
  // in odbcDir. The result says what failed.
  ::testing::AssertionResult Make(const std::string& odbcDir);

  util::RunResult Sql(const std::vector<std::string>& commands) const {
    return server_.Admin(name_, commands);
  }

  // The rows "time|user|type|file|terminal|status" in the order they were
  // inserted (each in a transaction of its own).
  std::vector<std::string> Rows() const;

 private:
  const PgServer& server_;
  std::string name_;
  bool made_ = false;
};

// Open sessions that take a server's connection slots, through ODBC, as
// kPgLogin.
class SlotHolder {
 public:
  SlotHolder() = default;
  ~SlotHolder();
  SlotHolder(const SlotHolder&) = delete;
  SlotHolder& operator=(const SlotHolder&) = delete;

  // Opens sessions to dataSource until `count` are open or the server takes
  // no more; returns the number open. Points this process's driver manager
  // at odbcDir (it reads its configuration once).
  int Hold(const std::string& odbcDir, const std::string& dataSource, int count);

  void ReleaseOne();
  void ReleaseAll();

 private:
  void* environment_ = nullptr;
  std::vector<void*> sessions_;
};

// A marker no other run uses, in lower case (a PostgreSQL name).
std::string LowerMarker();

}  // namespace e2e

#endif  // ZUBRINOX_TESTS_PG_SERVER_H_
