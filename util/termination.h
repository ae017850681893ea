// How the tool stops when it is asked to: SIGTERM, SIGINT and SIGHUP on
// POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows.
//
// The first request asks the run to stop: it is recorded, every wait of the
// socket connection wakes (StopWakeDescriptor), and the run ends its
// conversation at the next safe point, writes its audit row and removes its
// temporaries before it ends the process by the request (EndByStopRequest).
// A second request while the first is being honoured ends the process at
// once: the one temporary file registered at that moment is removed and the
// request takes its default course (the signal is raised again with its
// default action), so that the caller sees the run ended by it. One source
// per platform.
//
// The request and the registration are process-wide: the handler has
// nothing else to go by.
#ifndef ZUBRINOX_UTIL_TERMINATION_H_
#define ZUBRINOX_UTIL_TERMINATION_H_

#include <string_view>

namespace util {

// Installs the handlers; returns 0 or -1. Call once, early in main, after
// the standard descriptors are taken (std_streams.h).
int InstallTerminationHandler();

// True once a stop has been requested.
bool StopRequested();

// The name of the request that asked the run to stop ("SIGTERM", "SIGINT",
// "SIGHUP"; on Windows Ctrl-C and Ctrl-Break read as "SIGINT", closing the
// console as "SIGHUP"); empty while none has.
std::string_view StopRequestName();

// A descriptor that turns readable once a stop has been requested and stays
// so, for waits that must wake then (poll it beside the socket); -1 where
// the platform has none (a wait there checks StopRequested at least every
// kStopCheckMs).
int StopWakeDescriptor();

// The longest a wait may go without looking for a stop request where the
// platform has no wake descriptor.
inline constexpr int kStopCheckMs = 200;

// Ends the process by the stop request, as its default action would (POSIX:
// the signal raised again with its default action; Windows: the exit status
// of a console interrupt). Call only when StopRequested(); output streams
// are flushed first.
[[noreturn]] void EndByStopRequest();

// Registers the file that a stop ending the process at once must remove (at
// most one at a time; an empty path clears the registration). Paths of 4095
// bytes or more are not registered. Safe to call without an installed
// handler.
void SetFileToRemoveOnStop(std::string_view path);

// Holds back stop requests while it lives, so that a step that must not be
// cut in two (putting a file in place, writing the audit row) finishes
// first; a request that came meanwhile takes its course when the hold ends.
// Where the platform cannot hold requests back, a first request is only
// recorded anyway; a second one ends the process at once.
class StopHold {
 public:
  StopHold();
  ~StopHold();
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
  bool held_ = false;
};

}  // namespace util

#endif  // ZUBRINOX_UTIL_TERMINATION_H_
