// Windows side of the stop handling: Ctrl-C, Ctrl-Break and closing the
// console. The handler runs on a thread of its own while the run goes on;
// it removes the registered file (temporary files are opened so that they
// may be deleted while open, file_win32.cpp) and lets the default handler
// end the process.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "util/termination.h"

namespace util {
namespace {

// The file a stop removes, guarded by a lock shared with the handler.
CRITICAL_SECTION guard;
bool guardReady = false;
char fileToRemove[4096];
bool registered = false;

BOOL WINAPI OnStop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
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

// Console events cannot be held back; the handler runs at once.
StopHold::StopHold() = default;
StopHold::~StopHold() = default;

}  // namespace util
