// Support for end-to-end tests that run the real programs: a private temp
// tree per test, the terminal simulator on the test's own loopback address,
// and runs of the tool with captured output, exit status and a time bound.
#ifndef ZUBRINOX_TESTS_E2E_HARNESS_H_
#define ZUBRINOX_TESTS_E2E_HARNESS_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/testing/test_support.h"

namespace e2e {

// Returns the folder that holds the built programs: $ZUBRINOX_BUILD, or the
// folder of the running test program.
std::string BuildDir();

// Returns a loopback address (127.64.0.1 to 127.127.255.254) derived from the
// running test's full name and `attempt`, so that tests running in parallel
// use different addresses.
std::string AddressForTest(int attempt = 0);

// One of the tool's own texts, spelt in UTF-8, as the tool under test
// writes it: unchanged, or in code page 1252 when $ZUBRINOX_TOOL_TEXTS is
// "cp1252" (the Windows build).
std::string ToolText(std::string_view utf8);

// Returns text with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Today's date on this machine as YYYYMMDD, the form of the tool's {date}.
std::string Today();

// File contents of `size` bytes: every byte value, with line ends, reply
// words and the trace's own notation mixed in.
std::string AwkwardBytes(size_t size);

// The name of a signal the tests send ("SIGTERM", "SIGKILL", ...; "?" for
// another).
const char* SignalName(int signal);

// Data as the server stores an uploaded text: each LF as CR LF.
using util::AsServerText;

// Reports the row `title` of a table of cases as not run, saying why: the
// test ends as skipped (unless it failed), and its other rows still run. Call
// it for a row that cannot be set up here, then go on with the next row.
void SkipRow(const std::string& title, const std::string& why);

// Compares file contents (as ReadFile gives them) without printing them
// whole: on a difference, the sizes and the first byte that differs.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Program runs, as the util test support makes them.
using util::RunProgram;
using util::RunResult;
using util::StopRequest;

// Returns the environment entries that point a program's ODBC driver manager
// at the configuration in folder.
std::vector<std::string> OdbcEnvironment(const std::string& folder);

// Adds the SQLite data source `name` for the database file `database`
// (created with the audit table) to the ODBC configuration in odbcDir; the
// source loads $ZUBRINOX_SCHEMA_EXTENSION if set (e.g. a 32-bit build for a
// 32-bit tool), else build/qxsystem_schema.so. The result says what failed.
::testing::AssertionResult AddAuditSource(const std::string& odbcDir, const std::string& name,
                                          const std::string& database);

// Returns the audit rows in the SQLite file database, one
// "user|type|file|terminal|status" text per row in insertion order.
std::vector<std::string> SqliteAuditRows(const std::string& database);

// Returns the rows waiting in the audit spool at path, one
// "user|type|file|terminal|status" text per row in spool order (a line that
// is not a spool row gives "<damaged>").
std::vector<std::string> SpoolRows(const std::string& path);

// The lines the tool prints on standard error when it spools a run's row
// after failing at `failure` (the part after "zubrinox: Audit: "), for the
// settings file of the sandbox rooted at root.
std::string SpooledDiagnostic(const std::string& root, const std::string& failure);

// A unique temp tree, removed with everything in it on destruction:
//   <tmp>/zubrinox-e2e-N/run/work    the tool's working folder (so its
//                                     settings path ../../Files/Quandrix.Ini
//                                     lands in the tree)
//   <tmp>/zubrinox-e2e-N/run/work/Upload   where the examples upload to
//   <tmp>/zubrinox-e2e-N/Files       settings
//   <tmp>/zubrinox-e2e-N/terminal    the simulator's file store
class Sandbox {
 public:
  Sandbox();

  const std::string& root() const { return root_; }
  std::string work() const { return root_ + "/run/work"; }
  std::string terminalDir() const { return root_ + "/terminal"; }
  std::string settingsPath() const { return root_ + "/Files/Quandrix.Ini"; }
  // Where the tool keeps the audit rows it could not write.
  std::string spoolPath() const { return root_ + "/Files/zubrinox-audit.spool"; }

  // Writes content to the file at path (folders created as needed).
  void WriteFile(const std::string& path, std::string_view content) const;
  // Writes the settings file with the four audit database settings, each
  // stored encrypted as the tool expects.
  void WriteSettings(const std::string& login, const std::string& password,
                     const std::string& system, const std::string& dataSource) const;

  // Lets every user reach, read and write everything in the tree, for runs
  // as another user (Scene::RunToolAs).
  void OpenToEveryone() const;

  // Creates the folder at path and its parents.
  static void MakeDir(const std::string& path);
  // Returns the content of the file at path, or "<missing>" when it cannot be
  // read (util::FileBytes).
  static std::string ReadFile(const std::string& path) { return util::FileBytes(path); }
  static bool Exists(const std::string& path);
  // Returns the names of the entries in folder dir, sorted (util::FolderNames).
  static std::vector<std::string> List(const std::string& dir) { return util::FolderNames(dir); }

 private:
  util::ScratchDir scratch_{"e2e"};
  std::string root_;
};

// The terminal simulator as a child process.
class Terminal {
 public:
  Terminal() = default;
  ~Terminal() { Stop(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the simulator on address:port with file store dir (none when
  // empty, as for a relay), logging to logPath, with further options, and
  // waits for its "listening" line.
  // Returns 0, or -1 with *error holding what went wrong (its stderr).
  int Start(const std::string& address, uint16_t port, const std::string& dir,
            const std::string& logPath, const std::vector<std::string>& options,
            std::string* error);

  // The port the simulator listens on (the chosen one for port 0).
  uint16_t port() const { return port_; }

  // The simulator's process id while it runs, else -1.
  pid_t pid() const { return pid_; }

  // Waits up to timeoutMs for the simulator to exit by itself; returns its
  // exit status, or -1 when it is still running (or did not exit normally).
  int WaitForExit(int timeoutMs);

  // Asks the simulator to stop and waits for it (kills it if it lingers);
  // returns its exit status, or -1.
  int Stop();

  // Returns the lines of the simulator's log.
  std::vector<std::string> LogLines() const;
  // Returns the commands the simulator received, in order (log lines
  // "command X" give X).
  std::vector<std::string> Commands() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string logPath_;
};

// One end-to-end scene: a sandbox, a working audit data source (SQLite
// through ODBC, configured in the sandbox only), the simulator on the test's
// own address at port 5010, and runs of the tool against it.
class Scene {
 public:
  Scene();
  // A scene whose simulator tries the test's addresses from `firstAttempt`
  // on (see AddressForTest), so that scenes running side by side in one test
  // start on different addresses.
  explicit Scene(int firstAttempt);

  Sandbox& sandbox() { return sandbox_; }
  Terminal& terminal() { return terminal_; }
  // The address the tool is to connect to (the simulator's, once started).
  const std::string& address() const { return address_; }

  // The usual set-up: SetUpAudit, then StartTerminal with terminalOptions.
  // In a test: ASSERT_TRUE(scene.Ready(options));
  ::testing::AssertionResult Ready(const std::vector<std::string>& terminalOptions = {});

  // Creates the audit database and data source (see AddAuditSource) and
  // writes the settings file that points the tool at it. The result says
  // what failed.
  ::testing::AssertionResult SetUpAudit();

  // Starts the simulator with the given fault options. The result says what
  // failed.
  ::testing::AssertionResult StartTerminal(const std::vector<std::string>& options = {});

  // Runs build/zubrinox with args in the sandbox's working folder. Another
  // build can take its place: $ZUBRINOX_TOOL holds the command that runs it,
  // words separated by blanks (e.g. "wine /path/zubrinox.exe"). With
  // ZUBRINOX_TOOL_CONSOLE=crlf that tool's console ends lines in CR LF
  // (Windows text mode): every LF must come with its CR, and the output is
  // handed back as the Linux tool writes it, with the CR that came with each
  // LF removed.
  // fileSizeLimit and stop as for RunProgram.
  RunResult RunTool(const std::vector<std::string>& args, int timeoutMs = 90000,
                    int64_t fileSizeLimit = -1, StopRequest stop = {});

  // Starts the tool as RunTool runs it, with standard output on descriptor
  // out and standard error on err (-1: closed), and returns at once: the
  // process id, or -1. Wait for it with util::AwaitProgram.
  int StartTool(const std::vector<std::string>& args, int out, int err);

  // Runs build/zubrinox as RunTool does, as the user `uid` (group uid, no
  // supplementary groups) through setpriv, which needs root; uid -1 runs it
  // as the test runs. `environment` entries are added. Sanitizer reports go
  // to the console, as that user may not write the build folder.
  RunResult RunToolAs(int uid, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {}, StopRequest stop = {});

  // Runs program with args in the sandbox's working folder, seeing only the
  // sandbox's ODBC configuration, with the `environment` entries added.
  RunResult RunInWork(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {}, int timeoutMs = 90000,
                      int64_t fileSizeLimit = -1, StopRequest stop = {});

  // Returns the audit rows written so far, one "user|type|file|terminal|status"
  // text per row in insertion order.
  std::vector<std::string> AuditRows() const;
  // Returns the row text AuditRows gives for a run against this scene's
  // terminal.
  std::string AuditRow(const std::string& user, const std::string& type, const std::string& file,
                       const std::string& result) const;

  // Paths inside the sandbox.
  std::string WorkPath(const std::string& relative) const;
  std::string TerminalPath(const std::string& name) const;

 private:
  Sandbox sandbox_;
  Terminal terminal_;
  std::string address_;
  int firstAttempt_ = 0;
};

// A small tmpfs mounted at a folder (created as needed) for as long as the
// owner lives, so that a test can fill a file system; needs root. Unmounted
// (lazily, should something still use it) when the owner goes.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& folder, int64_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // True when the mount is in place; else error() says why.
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // The bytes free on it now.
  int64_t FreeBytes() const;

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace e2e

#endif  // ZUBRINOX_TESTS_E2E_HARNESS_H_
