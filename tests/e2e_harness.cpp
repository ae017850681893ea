/*
 * Provides the end-to-end test harness. Sandbox lays out a private temp tree, Terminal runs the
 * simulator as a child and learns its port from the "listening" line, and Scene combines the two
 * with a SQLite audit source reached through ODBC. The usual order is Scene::Ready, which runs
 * SetUpAudit and then StartTerminal, followed by tool runs. Every tool run goes through RunInWork,
 * which runs in the sandbox's working folder with the ODBC variables pointed at the sandbox. The
 * ZUBRINOX_BUILD, ZUBRINOX_TOOL, ZUBRINOX_TOOL_CONSOLE and ZUBRINOX_TOOL_TEXTS variables choose
 * which build runs and which output form the tests expect.
 */
#include "tests/e2e_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "audit/audit_spool.h"
#include "codes/stored_value.h"
#include "util/text.h"

namespace e2e {
namespace fs = std::filesystem;

namespace {

// The data source name the sandbox's settings point the tool at.
constexpr const char* kAuditSource = "ZXAUDIT";

// 32-bit FNV-1a with its standard offset basis and prime; it gives AddressForTest a stable,
// well-spread value for each test name.
uint32_t Fnv1a(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Returns the lines of text, each without its line end.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each LF; a last line without LF is still returned, a trailing LF adds no empty
  // line, and empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command that runs the tool: $ZUBRINOX_TOOL split at blanks, or
// build/zubrinox.
std::vector<std::string> ToolCommand() {
  const char* tool = std::getenv("ZUBRINOX_TOOL");
  // An unset or empty variable gives the default binary. Splitting is at whitespace only, with no
  // quoting, so no word can contain a blank.
  if (tool == nullptr || *tool == '\0') return {BuildDir() + "/zubrinox"};
  std::vector<std::string> words;
  std::istringstream text(tool);
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

// The SQLite extension the audit data source loads.
std::string SchemaExtension() {
  const char* extension = std::getenv("ZUBRINOX_SCHEMA_EXTENSION");
  if (extension != nullptr && *extension != '\0') return extension;
  return BuildDir() + "/qxsystem_schema.so";
}

// Turns console output with CR LF line ends back into the LF form; a LF that
// came without its CR is a failure.
std::string FromCrLfConsole(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR directly before an LF is dropped; a lone CR is copied unchanged.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // A bare LF records a non-fatal failure but is still copied, so the caller still gets the
    // whole output to check.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      ADD_FAILURE() << "line end without CR at byte " << i << " of: " << text;
    }
    plain += text[i];
  }
  return plain;
}

}  // namespace

std::string BuildDir() {
  if (const char* dir = std::getenv("ZUBRINOX_BUILD"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::error_code ec;
  // /proc/self/exe names the running test binary; if it cannot be read, the current folder is used
  // instead.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

std::string AddressForTest(int attempt) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("no-test");
  // Bits 0-5 give the second octet (64..127), bits 6-13 the third (0..255), and the rest mod 254
  // plus 1 the fourth (1..254), so the address never ends in .0 or .255. A different attempt
  // changes the hash, so a retry lands on another address; outside a test the name is "no-test".
  uint32_t hash = Fnv1a(name + "#" + std::to_string(attempt));
  return "127." + std::to_string(64 + (hash & 63)) + "." + std::to_string((hash >> 6) & 255) + "." +
         std::to_string(1 + (hash >> 14) % 254);
}

std::vector<std::string> OdbcEnvironment(const std::string& folder) {
  return {"ODBCSYSINI=" + folder, "ODBCINI=" + folder + "/odbc.ini"};
}

::testing::AssertionResult AddAuditSource(const std::string& odbcDir, const std::string& name,
                                          const std::string& database) {
  RunResult made;
  // Only the script's exit status is judged, and its stderr becomes the failure message; the
  // script gets 60 seconds.
  RunProgram("bash",
             {std::string(ZUBRINOX_SOURCE_DIR) + "/audit/testing/odbc_datasource.sh", "sqlite",
              odbcDir, name, database, SchemaExtension()},
             "", {}, 60000, &made);
  if (made.exitCode != 0) {
    return ::testing::AssertionFailure() << "cannot create the audit data source: " << made.err;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> SqliteAuditRows(const std::string& database) {
  RunResult query;
  // sqlite3 prints the columns joined by '|', and ORDER BY rowid keeps insertion order; if the
  // query fails, the list holds whatever it printed, possibly nothing.
  RunProgram("sqlite3",
             {"-separator", "|", database,
              "SELECT TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta FROM O2008TRANSPROT ORDER BY rowid"},
             "", {}, 30000, &query);
  return LinesOf(query.out);
}

std::vector<std::string> SpoolRows(const std::string& path) {
  std::vector<std::string> rows;
  // Checking first keeps a missing spool from being read as FileBytes' "<missing>" text and
  // reported as a damaged row.
  if (!Sandbox::Exists(path)) return rows;
  for (const std::string& line : LinesOf(util::FileBytes(path))) {
    audit::SpoolRow row;
    // An undecodable line keeps a placeholder, so row counts and positions still line up with the
    // file.
    if (!audit::DecodeSpoolRow(line, &row)) {
      rows.push_back("<damaged>");
      continue;
    }
    rows.push_back(row.user + "|" + row.transferType + "|" + row.file + "|" + row.terminal + "|" +
                   row.resultText);
  }
  return rows;
}

std::string SpooledDiagnostic(const std::string& root, const std::string& failure) {
  // The text must match the tool's two German diagnostic lines exactly, each ending in LF.
  return "zubrinox: Audit: " + failure + " (Einstellungsdatei " + root +
         "/Files/Quandrix.Ini)\nzubrinox: Audit: Zeile in " + root +
         "/Files/zubrinox-audit.spool vorgemerkt; der naechste Lauf mit Datenbank traegt sie "
         "nach\n";
}

// root_ reads scratch_, which works only because scratch_ is declared before root_ in the class.
Sandbox::Sandbox() : root_(scratch_.path().string()) {
  // Creating work/Upload also creates run/work.
  for (const std::string& dir : {work() + "/Upload", root_ + "/Files", terminalDir()}) {
    MakeDir(dir);
  }
}

void Sandbox::WriteFile(const std::string& path, std::string_view content) const {
  if (util::WriteBytes(path, content) != 0) ADD_FAILURE() << "cannot write " << path;
}

void Sandbox::WriteSettings(const std::string& login, const std::string& password,
                            const std::string& system, const std::string& dataSource) const {
  std::string settings;
  int number = 0;
  // The four settings come in a fixed order, numbered 1 to 4. Each writes a header line and a
  // value line, e.g. "1;DB;audit connection\n1;LOGIN;<hex>\n".
  for (auto [key, value] : {std::pair{"LOGIN", &login}, std::pair{"PASS", &password},
                            std::pair{"DB_SYSTEM", &system}, std::pair{"DATABASE", &dataSource}}) {
    std::string hex;
    codes::EncryptStoredValue(*value, &hex);
    ++number;
    settings += std::to_string(number) + ";DB;audit connection\n" + std::to_string(number) + ";" +
                key + ";" + hex + "\n";
  }
  WriteFile(settingsPath(), settings);
}

void Sandbox::OpenToEveryone() const {
  std::error_code ec;
  // Failures are ignored through ec. The iterator never yields root_ itself, so its permissions
  // are widened after the loop.
  for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add, ec);
  }
  fs::permissions(root_, fs::perms::all, fs::perm_options::add, ec);
}

void Sandbox::MakeDir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) ADD_FAILURE() << "cannot create " << path;
}

bool Sandbox::Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

int Terminal::Start(const std::string& address, uint16_t port, const std::string& dir,
                    const std::string& logPath, const std::vector<std::string>& options,
                    std::string* error) {
  // Any earlier child is stopped first, so one Terminal holds at most one simulator.
  Stop();
  std::vector<std::string> args{"--listen",           address, "--port",
                                std::to_string(port), "--log", logPath};
  if (!dir.empty()) args.insert(args.end(), {"--dir", dir});
  args.insert(args.end(), options.begin(), options.end());
  int pipeFds[2];
  // The simulator's standard output goes to the pipe's write end; O_CLOEXEC keeps both ends out of
  // other programs started later.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return -1;
  }
  // A temp file collects the simulator's stderr, so a failed start can report it.
  std::FILE* err = std::tmpfile();
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = util::StartProgram(BuildDir() + "/zubrinox-terminal", args, "", {}, in, pipeFds[1],
                            ::fileno(err));
  ::close(in);
  ::close(pipeFds[1]);
  logPath_ = logPath;

  // Wait for the one line "listening ADDR:PORT".
  std::string line;
  // A 20-second overall bound, with 100 ms polls so the deadline is checked between waits.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{pipeFds[0], POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    // End of file or a read error means the simulator closed its output, so waiting longer is
    // pointless.
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  std::string expected = "listening " + address + ":";
  // On an empty line the starts_with test already fails, so back() is never reached on an empty
  // string. Any text after the first line is ignored.
  if (!line.starts_with(expected) || line.back() != '\n') {
    Stop();
    *error = "simulator did not start: " + line + util::StreamText(err);
    std::fclose(err);
    return -1;
  }
  std::fclose(err);
  port_ =
      static_cast<uint16_t>(util::LeadingInteger(std::string_view(line).substr(expected.size())));
  return 0;
}

int Terminal::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  RunResult ending;
  // On a timeout the pid is kept, so a later Stop or the destructor can still end the child.
  util::AwaitProgram(pid_, timeoutMs, false, &ending);
  if (!ending.timedOut) pid_ = -1;
  return ending.exitCode;
}

int Terminal::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  RunResult ending;
  util::AwaitProgram(pid_, 10000, true, &ending);
  // The pid is cleared whatever the outcome, so a second Stop returns -1.
  pid_ = -1;
  return ending.exitCode;
}

std::vector<std::string> Terminal::LogLines() const { return LinesOf(util::FileBytes(logPath_)); }

std::vector<std::string> Terminal::Commands() const {
  std::vector<std::string> commands;
  for (const std::string& line : LogLines()) {
    // substr(8) drops the "command " prefix.
    if (line.starts_with("command ")) commands.push_back(line.substr(8));
  }
  return commands;
}

Scene::Scene() { address_ = AddressForTest(); }

Scene::Scene(int firstAttempt) : firstAttempt_(firstAttempt) {
  address_ = AddressForTest(firstAttempt);
}

::testing::AssertionResult Scene::Ready(const std::vector<std::string>& terminalOptions) {
  ::testing::AssertionResult audit = SetUpAudit();
  // A failed audit set-up is returned at once, and no simulator is started.
  if (!audit) return audit;
  return StartTerminal(terminalOptions);
}

::testing::AssertionResult Scene::SetUpAudit() {
  ::testing::AssertionResult added =
      AddAuditSource(sandbox_.root() + "/odbc", kAuditSource, sandbox_.root() + "/audit.db");
  // The settings file is written only when the data source exists, always with the credentials
  // "audit" and "secret".
  if (added) sandbox_.WriteSettings("audit", "secret", "sqlite", kAuditSource);
  return added;
}

::testing::AssertionResult Scene::StartTerminal(const std::vector<std::string>& options) {
  // An address another test happens to hold already is skipped.
  std::string error;
  // At most 8 addresses are tried. Only "Address already in use" moves on to the next one; any
  // other error ends the loop, leaving address_ at the last address tried.
  for (int attempt = firstAttempt_; attempt < firstAttempt_ + 8; ++attempt) {
    address_ = AddressForTest(attempt);
    // Each attempt uses the fixed port 5010 and the same log file.
    if (terminal_.Start(address_, 5010, sandbox_.terminalDir(), sandbox_.root() + "/terminal.log",
                        options, &error) == 0) {
      return ::testing::AssertionSuccess();
    }
    if (error.find("Address already in use") == std::string::npos) break;
  }
  return ::testing::AssertionFailure() << error;
}

RunResult Scene::RunTool(const std::vector<std::string>& args, int timeoutMs, int64_t fileSizeLimit,
                         StopRequest stop) {
  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), args.begin(), args.end());
  // The first word becomes the program and the rest come before args, e.g. "wine
  // /path/zubrinox.exe" gives program "wine" with "/path/zubrinox.exe" as its first argument.
  std::string program = command.front();
  command.erase(command.begin());
  RunResult result = RunInWork(program, command, {}, timeoutMs, fileSizeLimit, stop);
  const char* console = std::getenv("ZUBRINOX_TOOL_CONSOLE");
  // Only the exact value "crlf" turns the console check on.
  if (console != nullptr && std::string_view(console) == "crlf") {
    result.out = FromCrLfConsole(result.out);
    result.err = FromCrLfConsole(result.err);
  }
  return result;
}

int Scene::StartTool(const std::vector<std::string>& args, int out, int err) {
  // Built the same way as in RunTool, but the output goes to the caller's descriptors, so there is
  // no CR LF check here.
  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), args.begin(), args.end());
  std::string program = command.front();
  command.erase(command.begin());
  std::string odbcDir = sandbox_.root() + "/odbc";
  std::error_code ec;
  // The ODBC folder is created as in RunInWork, so the variables always name an existing folder.
  fs::create_directories(odbcDir, ec);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pid =
      util::StartProgram(program, command, sandbox_.work(), OdbcEnvironment(odbcDir), in, out, err);
  ::close(in);
  return pid;
}

RunResult Scene::RunToolAs(int uid, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, StopRequest stop) {
  std::vector<std::string> entries = environment;
  // uid -1 always runs build/zubrinox directly; $ZUBRINOX_TOOL is not used here.
  if (uid < 0) {
    std::vector<std::string> command = {BuildDir() + "/zubrinox"};
    command.insert(command.end(), args.begin(), args.end());
    std::string program = command.front();
    command.erase(command.begin());
    return RunInWork(program, command, entries, 90000, -1, stop);
  }
  // setpriv sets the real and effective user and group to the same number and drops every
  // supplementary group.
  std::vector<std::string> command = {"--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid), "--clear-groups",
                                      BuildDir() + "/zubrinox"};
  command.insert(command.end(), args.begin(), args.end());
  // Each log_path entry is removed and the rest are kept in order, e.g.
  // "detect_leaks=1:log_path=/b/a:halt_on_error=1" becomes "detect_leaks=1:halt_on_error=1"; an
  // unset variable adds nothing.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* options = std::getenv(name);
    if (options == nullptr) continue;
    std::string kept;
    std::istringstream parts(options);
    for (std::string part; std::getline(parts, part, ':');) {
      if (!part.starts_with("log_path=")) kept += (kept.empty() ? "" : ":") + part;
    }
    entries.push_back(std::string(name) + "=" + kept);
  }
  return RunInWork("setpriv", command, entries, 90000, -1, stop);
}

RunResult Scene::RunInWork(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, int timeoutMs,
                           int64_t fileSizeLimit, StopRequest stop) {
  std::string odbcDir = sandbox_.root() + "/odbc";
  std::error_code ec;
  fs::create_directories(odbcDir, ec);
  // The sandbox's ODBC entries come first, followed by the caller's entries.
  std::vector<std::string> entries = OdbcEnvironment(odbcDir);
  entries.insert(entries.end(), environment.begin(), environment.end());
  RunResult result;
  RunProgram(program, args, sandbox_.work(), entries, timeoutMs, &result, fileSizeLimit, stop);
  return result;
}

TmpfsMount::TmpfsMount(const std::string& folder, int64_t bytes) : folder_(folder) {
  Sandbox::MakeDir(folder);
  // Mode 0777 lets runs as other users write to the mount; the size is in bytes.
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = "cannot mount a tmpfs at " + folder + ": " + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH unmounts lazily, so files still held open do not block it; a failed mount is never
  // unmounted.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

int64_t TmpfsMount::FreeBytes() const {
  struct statvfs info {};
  if (::statvfs(folder_.c_str(), &info) != 0) return -1;
  // Counts the blocks free to ordinary users times the fragment size; returns -1 if statvfs fails.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::vector<std::string> Scene::AuditRows() const {
  return SqliteAuditRows(sandbox_.root() + "/audit.db");
}

std::string Scene::AuditRow(const std::string& user, const std::string& type,
                            const std::string& file, const std::string& result) const {
  // The terminal column is address_, so it matches only after StartTerminal has settled on the
  // final address.
  return user + "|" + type + "|" + file + "|" + address_ + "|" + result;
}

std::string Scene::WorkPath(const std::string& relative) const {
  std::string path = sandbox_.work() + "/" + relative;
  // Backslashes become slashes, so "Upload\\a.txt" names work/Upload/a.txt.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string Scene::TerminalPath(const std::string& name) const {
  return sandbox_.terminalDir() + "/" + name;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "?";
}

std::string ToolText(std::string_view utf8) {
  const char* texts = std::getenv("ZUBRINOX_TOOL_TEXTS");
  // Any other value, or none, leaves the text unchanged.
  if (texts == nullptr || std::string_view(texts) != "cp1252") return std::string(utf8);
  // The letters of U+00A0..U+00FF have the same place in code page 1252.
  std::string text;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // A lead byte C2 keeps its second byte, and C3 adds 0x40 to it: "ä" (C3 A4) becomes E4. Every
    // other byte, including longer sequences, is copied unchanged.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[++i]);
      text += static_cast<char>(c == 0xC3 ? next + 0x40 : next);
    } else {
      text += utf8[i];
    }
  }
  return text;
}

void SkipRow(const std::string& title, const std::string& why) {
  // GTEST_SKIP returns only from this function, so the caller's loop goes on with the next row.
  GTEST_SKIP() << "row \"" << title << "\" not run: " << why;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Today() {
  // Uses the machine's local time zone, as the tool does for {date}.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  return day;
}

std::string AwkwardBytes(size_t size) {
  // The explicit length keeps the embedded NUL; only the literal's first 34 characters are used.
  const std::string words = std::string("\r\n\0 250 END ABCD\r\nUSER x\r\n\"{data 3}\\", 34);
  std::string data;
  // Byte values 0..255 repeat in a cycle, with the words added after every 500th byte, starting at
  // the first; resize cuts the result to exactly size bytes, and size 0 gives an empty string.
  for (size_t i = 0; data.size() < size; ++i) {
    data += static_cast<char>(i & 0xFF);
    if (i % 500 == 0) data += words;
  }
  data.resize(size);
  return data;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes instead of " << expected.size()
         << ", first difference at byte " << at << (actual == "<missing>" ? " (file missing)" : "");
}

}  // namespace e2e
