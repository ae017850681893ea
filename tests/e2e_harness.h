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

// Returns data as the server stores an uploaded text: each LF as CR LF.
std::string AsServerText(std::string_view data);

// Compares file contents (as ReadFile gives them) without printing them
// whole: on a difference, the sizes and the first byte that differs.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// What one program run left behind.
struct RunResult {
  // The exit status (0-255), or -1 when the program did not exit normally.
  int exitCode = -1;
  // True when the time bound ran out and the program was killed.
  bool timedOut = false;
  // The signal that ended the program, or 0 when it exited (or timed out).
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs program with args in folder cwd, with `environment` entries
// ("NAME=value") added to the inherited ones, and waits at most timeoutMs.
// *result holds the exit status and both output streams. A fileSizeLimit of
// 0 or more caps the size of every file the program writes (RLIMIT_FSIZE,
// with SIGXFSZ ignored, so that a write beyond it fails as on a full disk).
// A signal to send a running program `afterMs` milliseconds after its start
// (none when signal is 0; nothing is sent to a program that has ended).
struct StopRequest {
  int signal = 0;
  int afterMs = 0;
};

void RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::vector<std::string>& environment, int timeoutMs,
                RunResult* result, int64_t fileSizeLimit = -1, StopRequest stop = {});

// A unique temp tree, removed with everything in it on destruction:
//   <tmp>/zx-XXXXXX/run/work  the tool's working folder (so its settings path
//                              ../../Files/Quandrix.Ini lands in the tree)
//   <tmp>/zx-XXXXXX/Files     settings
//   <tmp>/zx-XXXXXX/terminal  the simulator's file store
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string work() const { return root_ + "/run/work"; }
  std::string terminalDir() const { return root_ + "/terminal"; }

  // Writes content to the file at path (folders created as needed).
  void WriteFile(const std::string& path, std::string_view content) const;
  // Creates the folder at path and its parents.
  static void MakeDir(const std::string& path);
  // Returns the content of the file at path, or "<missing>" when it cannot be
  // read.
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);
  // Returns the names of the entries in folder dir, sorted.
  static std::vector<std::string> List(const std::string& dir);

 private:
  std::string root_;
};

// The terminal simulator as a child process.
class Terminal {
 public:
  Terminal() = default;
  ~Terminal() { Stop(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the simulator on address:port with file store dir, logging to
  // logPath, with further options, and waits for its "listening" line.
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

  // Starts the simulator with the given fault options. Returns 0 or -1
  // (*error says why).
  int StartTerminal(const std::vector<std::string>& options, std::string* error);

  // Creates the audit database and data source and writes the settings file
  // that points the tool at it. Returns 0 or -1 (*error says why). The data
  // source loads $ZUBRINOX_SCHEMA_EXTENSION if set (e.g. a 32-bit build for a
  // 32-bit tool), else build/qxsystem_schema.so.
  int SetUpAudit(std::string* error);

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

  // Returns the audit rows written so far, one "user|type|file|terminal|status"
  // text per row in insertion order.
  std::vector<std::string> AuditRows() const;

  // Paths inside the sandbox.
  std::string WorkPath(const std::string& relative) const;
  std::string TerminalPath(const std::string& name) const;

 private:
  Sandbox sandbox_;
  Terminal terminal_;
  std::string address_;
  int firstAttempt_ = 0;
};

}  // namespace e2e

#endif  // ZUBRINOX_TESTS_E2E_HARNESS_H_
