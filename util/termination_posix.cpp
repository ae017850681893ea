// POSIX side of the stop handling: SIGTERM, SIGINT and SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "util/termination.h"

namespace util {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The file a stop removes. The handler reads it only while `registered` is
// set; the path is written with the stop signals blocked, so the handler
// never sees half a path.
char fileToRemove[4096];
volatile sig_atomic_t registered = 0;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

extern "C" void OnStop(int signal) {
  if (registered != 0) ::unlink(fileToRemove);
  // The default action ends the process as the signal's own, once the
  // handler returns and the signal is unblocked.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
}

}  // namespace

int InstallTerminationHandler() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  // Every stop signal is blocked while one is handled.
  action.sa_mask = StopSignals();
  for (int signal : kStopSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0) return -1;
    // A stop that the caller chose to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return -1;
  }
  return 0;
}

void SetFileToRemoveOnStop(std::string_view path) {
  sigset_t stops = StopSignals();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &stops, &previous);
  registered = 0;
  if (!path.empty() && path.size() < sizeof fileToRemove) {
    std::memcpy(fileToRemove, path.data(), path.size());
    fileToRemove[path.size()] = '\0';
    registered = 1;
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

StopHold::StopHold() {
  sigset_t stops = StopSignals();
  sigset_t previous;
  if (::sigprocmask(SIG_BLOCK, &stops, &previous) != 0) return;
  // A hold inside a hold leaves the release to the outer one.
  held_ = sigismember(&previous, SIGTERM) == 0;
}

StopHold::~StopHold() {
  if (!held_) return;
  sigset_t stops = StopSignals();
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace util
