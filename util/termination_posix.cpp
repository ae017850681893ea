// POSIX side of the stop handling: SIGTERM, SIGINT and SIGHUP. The first
// signal is recorded and written into a pipe whose read end the socket
// channel's waits watch; a second one ends the process at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/termination.h"

namespace util {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The file a stop that ends the process at once removes. The handler reads
// it only while `registered` is set; the path is written with the stop
// signals blocked, so the handler never sees half a path.
char fileToRemove[4096];
volatile sig_atomic_t registered = 0;

// The signal of the first stop request, 0 while none came.
volatile sig_atomic_t requested = 0;

// The self-pipe: the handler writes one byte into wakeWrite; wakeRead then
// stays readable. -1 while not made.
int wakeRead = -1;
int wakeWrite = -1;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// Restores the signal's default action and raises it; the process ends as
// the signal's own once the signal is unblocked.
void RaiseByDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
}

extern "C" void OnStop(int signal) {
  if (requested == 0) {
    requested = signal;
    if (wakeWrite >= 0) {
      int saved = errno;
      char byte = 1;
      // The pipe is empty and non-blocking: the byte goes in or it is
      // readable already.
      [[maybe_unused]] ssize_t written = ::write(wakeWrite, &byte, 1);
      errno = saved;
    }
    return;
  }
  // Asked again while stopping: end now, the old way.
  if (registered != 0) ::unlink(fileToRemove);
  RaiseByDefault(signal);
}

int MakeWakePipe() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  for (int end : ends) {
    int flags = ::fcntl(end, F_GETFL);
    if (flags < 0 || ::fcntl(end, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return -1;
    }
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
  return 0;
}

}  // namespace

int InstallTerminationHandler() {
  // Without the pipe a stop still ends the run, only not at once within a
  // long wait: each wait also ends at its own bound.
  int result = wakeRead >= 0 || MakeWakePipe() == 0 ? 0 : -1;
  struct sigaction action {};
  action.sa_handler = OnStop;
  // Every stop signal is blocked while one is handled; calls that a stop
  // interrupts go on (a wait of the channel wakes on the pipe instead).
  action.sa_mask = StopSignals();
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0) return -1;
    // A stop that the caller chose to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return -1;
  }
  return result;
}

bool StopRequested() { return requested != 0; }

std::string_view StopRequestName() {
  switch (requested) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return {};
  }
}

int StopWakeDescriptor() { return wakeRead; }

void EndByStopRequest() {
  int signal = requested;
  std::fflush(nullptr);
  sigset_t stops = StopSignals();
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  RaiseByDefault(signal);
  // Not reached for a stop signal; the status a shell gives a run it ends.
  ::_exit(128 + signal);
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
