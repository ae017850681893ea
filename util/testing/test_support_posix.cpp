// Program runs for tests on POSIX systems: fork and execve, waits bounded by
// polling waitpid.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include "util/testing/test_support.h"

extern char** environ;

namespace util {

namespace {

using Clock = std::chrono::steady_clock;

// Builds argv or envp arrays that stay valid while `texts` lives.
std::vector<char*> CArray(std::vector<std::string>& texts) {
  std::vector<char*> array;
  for (std::string& text : texts) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

// This process's environment with the `extra` entries added or put in place
// of those of the same name.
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

// Polls for the end of pid every pollMs until the deadline. Returns true
// when it has ended, *status holding its wait status (-1 when it cannot be
// waited for), false when it still runs at the deadline.
bool EndsBy(int pid, Clock::time_point deadline, int pollMs, int* status) {
  for (;;) {
    pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      *status = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

void Record(int status, RunResult* result) {
  result->exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result->signal = status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// As AwaitProgram, with the deadline given.
void AwaitUntil(int pid, Clock::time_point deadline, bool killWhenLate, RunResult* result) {
  int status = 0;
  if (EndsBy(pid, deadline, 5, &status)) {
    Record(status, result);
    return;
  }
  result->timedOut = true;
  result->exitCode = -1;
  result->signal = 0;
  if (killWhenLate) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

}  // namespace

int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::vector<std::string>& environment, int in,
                 int out, int err, int64_t fileSizeLimit) {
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
    for (auto [from, to] : {std::pair{in, 0}, std::pair{out, 1}, std::pair{err, 2}}) {
      if (from < 0) {
        ::close(to);
      } else {
        ::dup2(from, to);
      }
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid > 0 ? pid : -1;
}

void AwaitProgram(int pid, int timeoutMs, bool killWhenLate, RunResult* result) {
  AwaitUntil(pid, Clock::now() + std::chrono::milliseconds(timeoutMs), killWhenLate, result);
}

void RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::vector<std::string>& environment, int timeoutMs,
                RunResult* result, int64_t fileSizeLimit, StopRequest stop) {
  *result = RunResult();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pid = StartProgram(program, args, cwd, environment, in, ::fileno(out), ::fileno(err),
                         fileSizeLimit);
  ::close(in);
  if (pid > 0) {
    Clock::time_point start = Clock::now();
    int status = 0;
    // Polled finely, so that the signal comes close to its time.
    if (stop.signal != 0 &&
        EndsBy(pid, start + std::chrono::milliseconds(stop.afterMs), 1, &status)) {
      Record(status, result);
    } else {
      if (stop.signal != 0) ::kill(pid, stop.signal);
      AwaitUntil(pid, start + std::chrono::milliseconds(timeoutMs), true, result);
    }
  }
  for (auto [file, text] : {std::pair{out, &result->out}, std::pair{err, &result->err}}) {
    *text = StreamText(file);
    std::fclose(file);
  }
}

}  // namespace util
