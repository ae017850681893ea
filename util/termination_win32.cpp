// Windows side of the stop handling: Ctrl-C, Ctrl-Break and closing the
// console. The handler runs on a thread of its own while the run goes on.
// The first event is recorded and the run stops at its next safe point (the
// socket channel's waits look for it at least every kStopCheckMs); closing
// the console gives a process only a few seconds, which the handler spends
// waiting for the run to end. A second event removes the registered file
// (temporary files are opened so that they may be deleted while open,
// file_win32.cpp) and lets the default handler end the process.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "util/termination.h"

namespace util {
namespace {

// The exit status of a process that a console interrupt ended.
constexpr UINT kInterruptedExit = 0xC000013A;
// How long the handler of a closing console waits for the run to end; the
// system ends the process about five seconds after the event.
constexpr DWORD kCloseWaitMs = 4500;

// The file a stop removes, guarded by a lock shared with the handler.
CRITICAL_SECTION guard;
bool guardReady = false;
char fileToRemove[4096];
bool registered = false;

// The first request's name, empty while none came; set once by the handler.
volatile LONG requestedEvent = -1;

std::string_view NameOf(LONG event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return "SIGINT";
    case CTRL_CLOSE_EVENT:
      return "SIGHUP";
    default:
      return {};
  }
}

BOOL WINAPI OnStop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  if (::InterlockedCompareExchange(&requestedEvent, static_cast<LONG>(event), -1) == -1) {
    if (event != CTRL_CLOSE_EVENT) return TRUE;  // the run stops by itself
    // The process ends when this returns: give the run its time first.
    ::Sleep(kCloseWaitMs);
  }
  if (guardReady) {
    ::EnterCriticalSection(&guard);
    if (registered) ::DeleteFileA(fileToRemove);
    registered = false;
    ::LeaveCriticalSection(&guard);
  }
  // Not handled here: the default handler ends the process.
  return FALSE;
}

}  // namespace

int InstallTerminationHandler() {
  if (!guardReady) {
    ::InitializeCriticalSection(&guard);
    guardReady = true;
  }
  return ::SetConsoleCtrlHandler(OnStop, TRUE) ? 0 : -1;
}

bool StopRequested() { return requestedEvent != -1; }

std::string_view StopRequestName() { return NameOf(requestedEvent); }

int StopWakeDescriptor() { return -1; }

void EndByStopRequest() {
  std::fflush(nullptr);
  ::ExitProcess(kInterruptedExit);
}

void SetFileToRemoveOnStop(std::string_view path) {
  if (!guardReady) return;
  ::EnterCriticalSection(&guard);
  registered = false;
  if (!path.empty() && path.size() < sizeof fileToRemove) {
    std::memcpy(fileToRemove, path.data(), path.size());
    fileToRemove[path.size()] = '\0';
    registered = true;
  }
  ::LeaveCriticalSection(&guard);
}

// Console events cannot be held back; a first one is only recorded anyway.
StopHold::StopHold() = default;
StopHold::~StopHold() = default;

}  // namespace util
