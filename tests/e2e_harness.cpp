#include "tests/e2e_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "codes/stored_value.h"
#include "util/test_support.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {

// The data source name the sandbox's settings point the tool at.
constexpr const char* kAuditSource = "ZXAUDIT";

uint32_t Fnv1a(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Builds argv or envp arrays that stay valid while `texts` lives.
std::vector<char*> CArray(std::vector<std::string>& texts) {
  std::vector<char*> array;
  for (std::string& text : texts) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return std::string_view(e).substr(0, e.find('=')) == name;
    });
    if (!replaced) env.emplace_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Waits for pid until the deadline; kills it when time runs out. Returns the
// wait status, or -1 when it had to be killed (*timedOut set).
int WaitBounded(pid_t pid, std::chrono::steady_clock::time_point deadline, bool* timedOut) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      *timedOut = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ExitCodeOf(int status) {
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Returns program itself when it holds a '/', else its first match on PATH.
std::string Locate(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

// Starts program (a path, or a name looked up on PATH) in cwd with the given
// descriptors as its standard streams.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::vector<std::string>& environment, int in, int out,
            int err, int64_t fileSizeLimit = -1) {
  std::vector<std::string> argvTexts{Locate(program)};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = Environment(environment);
  std::vector<char*> argv = CArray(argvTexts);
  std::vector<char*> envp = CArray(envTexts);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (fileSizeLimit >= 0) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &ignore, nullptr);
      rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The command that runs the tool: $ZUBRINOX_TOOL split at blanks, or
// build/zubrinox.
std::vector<std::string> ToolCommand() {
  const char* tool = std::getenv("ZUBRINOX_TOOL");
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
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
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
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

std::string AddressForTest(int attempt) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("no-test");
  uint32_t hash = Fnv1a(name + "#" + std::to_string(attempt));
  return "127." + std::to_string(64 + (hash & 63)) + "." + std::to_string((hash >> 6) & 255) + "." +
         std::to_string(1 + (hash >> 14) % 254);
}

void RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::vector<std::string>& environment, int timeoutMs,
                RunResult* result, int64_t fileSizeLimit, StopRequest stop) {
  *result = RunResult();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid =
      Spawn(program, args, cwd, environment, in, ::fileno(out), ::fileno(err), fileSizeLimit);
  ::close(in);
  if (pid > 0) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool ended = false;
    if (stop.signal != 0) {
      auto stopAt = start + std::chrono::milliseconds(stop.afterMs);
      while (!ended && std::chrono::steady_clock::now() < stopAt) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        ended = done == pid || (done < 0 && errno != EINTR);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!ended) ::kill(pid, stop.signal);
    }
    if (!ended) status = WaitBounded(pid, deadline, &result->timedOut);
    result->exitCode = ExitCodeOf(status);
    if (status >= 0 && !result->timedOut && WIFSIGNALED(status)) result->signal = WTERMSIG(status);
  }
  for (auto [file, text] : {std::pair{out, &result->out}, std::pair{err, &result->err}}) {
    *text = util::StreamText(file);
    std::fclose(file);
  }
}

Sandbox::Sandbox() {
  fs::path base = fs::temp_directory_path();
  std::string pattern = (base / "zx-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temp folder under " << base;
    return;
  }
  root_ = pattern;
  fs::create_directories(work());
  fs::create_directories(root_ + "/Files");
  fs::create_directories(terminalDir());
}

Sandbox::~Sandbox() {
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::WriteFile(const std::string& path, std::string_view content) const {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

void Sandbox::MakeDir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) ADD_FAILURE() << "cannot create " << path;
}

std::string Sandbox::ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Sandbox::Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> Sandbox::List(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Terminal::Start(const std::string& address, uint16_t port, const std::string& dir,
                    const std::string& logPath, const std::vector<std::string>& options,
                    std::string* error) {
  Stop();
  std::vector<std::string> args{"--listen", address, "--port", std::to_string(port),
                                "--dir",    dir,     "--log",  logPath};
  args.insert(args.end(), options.begin(), options.end());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return -1;
  }
  std::FILE* err = std::tmpfile();
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = Spawn(BuildDir() + "/zubrinox-terminal", args, "", {}, in, pipeFds[1], ::fileno(err));
  ::close(in);
  ::close(pipeFds[1]);
  logPath_ = logPath;

  // Wait for the one line "listening ADDR:PORT".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{pipeFds[0], POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  std::string expected = "listening " + address + ":";
  if (line.compare(0, expected.size(), expected) != 0 || line.back() != '\n') {
    Stop();
    std::rewind(err);
    char chunk[1024] = {};
    size_t n = std::fread(chunk, 1, sizeof chunk - 1, err);
    *error = "simulator did not start: " + line + std::string(chunk, n);
    std::fclose(err);
    return -1;
  }
  std::fclose(err);
  port_ = static_cast<uint16_t>(std::atoi(line.c_str() + expected.size()));
  return 0;
}

int Terminal::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return ExitCodeOf(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Terminal::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  bool timedOut = false;
  int status =
      WaitBounded(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10), &timedOut);
  pid_ = -1;
  return ExitCodeOf(status);
}

std::vector<std::string> Terminal::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream log(Sandbox::ReadFile(logPath_));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Terminal::Commands() const {
  std::vector<std::string> commands;
  for (const std::string& line : LogLines()) {
    if (line.rfind("command ", 0) == 0) commands.push_back(line.substr(8));
  }
  return commands;
}

Scene::Scene() { address_ = AddressForTest(); }

Scene::Scene(int firstAttempt) : firstAttempt_(firstAttempt) {
  address_ = AddressForTest(firstAttempt);
}

int Scene::StartTerminal(const std::vector<std::string>& options, std::string* error) {
  // An address another test happens to hold already is skipped.
  for (int attempt = firstAttempt_; attempt < firstAttempt_ + 8; ++attempt) {
    address_ = AddressForTest(attempt);
    if (terminal_.Start(address_, 5010, sandbox_.terminalDir(), sandbox_.root() + "/terminal.log",
                        options, error) == 0) {
      return 0;
    }
    if (error->find("Address already in use") == std::string::npos) return -1;
  }
  return -1;
}

int Scene::SetUpAudit(std::string* error) {
  std::string odbcDir = sandbox_.root() + "/odbc";
  RunResult made;
  RunProgram("bash",
             {std::string(ZUBRINOX_SOURCE_DIR) + "/audit/testing/odbc_datasource.sh", "sqlite",
              odbcDir, kAuditSource, sandbox_.root() + "/audit.db", SchemaExtension()},
             "", {}, 60000, &made);
  if (made.exitCode != 0) {
    *error = "cannot create the audit data source: " + made.err;
    return -1;
  }
  std::string settings;
  int number = 0;
  for (auto [key, value] :
       {std::pair{"LOGIN", "audit"}, std::pair{"PASS", "secret"}, std::pair{"DB_SYSTEM", "sqlite"},
        std::pair{"DATABASE", kAuditSource}}) {
    std::string hex;
    codes::EncryptStoredValue(value, &hex);
    ++number;
    settings += std::to_string(number) + ";DB;audit connection\n" + std::to_string(number) + ";" +
                key + ";" + hex + "\n";
  }
  sandbox_.WriteFile(sandbox_.root() + "/Files/Quandrix.Ini", settings);
  return 0;
}

RunResult Scene::RunTool(const std::vector<std::string>& args, int timeoutMs, int64_t fileSizeLimit,
                         StopRequest stop) {
  // The tool sees only the sandbox's ODBC configuration.
  std::string odbcDir = sandbox_.root() + "/odbc";
  std::error_code ec;
  fs::create_directories(odbcDir, ec);
  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), args.begin(), args.end());
  std::string program = command.front();
  command.erase(command.begin());
  RunResult result;
  RunProgram(program, command, sandbox_.work(),
             {"ODBCSYSINI=" + odbcDir, "ODBCINI=" + odbcDir + "/odbc.ini"}, timeoutMs, &result,
             fileSizeLimit, stop);
  const char* console = std::getenv("ZUBRINOX_TOOL_CONSOLE");
  if (console != nullptr && std::string_view(console) == "crlf") {
    result.out = FromCrLfConsole(result.out);
    result.err = FromCrLfConsole(result.err);
  }
  return result;
}

std::vector<std::string> Scene::AuditRows() const {
  RunResult query;
  RunProgram("sqlite3",
             {"-separator", "|", sandbox_.root() + "/audit.db",
              "SELECT TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta FROM O2008TRANSPROT ORDER BY rowid"},
             "", {}, 30000, &query);
  std::vector<std::string> rows;
  std::istringstream lines(query.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

std::string Scene::WorkPath(const std::string& relative) const {
  std::string path = sandbox_.work() + "/" + relative;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string Scene::TerminalPath(const std::string& name) const {
  return sandbox_.terminalDir() + "/" + name;
}

std::string ToolText(std::string_view utf8) {
  const char* texts = std::getenv("ZUBRINOX_TOOL_TEXTS");
  if (texts == nullptr || std::string_view(texts) != "cp1252") return std::string(utf8);
  // The letters of U+00A0..U+00FF have the same place in code page 1252.
  std::string text;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[++i]);
      text += static_cast<char>(c == 0xC3 ? next + 0x40 : next);
    } else {
      text += utf8[i];
    }
  }
  return text;
}

std::string AsServerText(std::string_view data) {
  std::string text;
  text.reserve(data.size() + data.size() / 8);
  for (char c : data) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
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
