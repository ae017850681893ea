// How the tool ends when it is asked to stop: SIGTERM, SIGINT and SIGHUP on
// POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows. The process
// ends promptly: the one temporary file registered at that moment is
// removed, and the request then takes its default course (the signal is
// raised again with its default action), so that the caller sees the run
// ended by it. One source per platform.
//
// The registration is process-wide: the handler has nothing else to go by.
#ifndef ZUBRINOX_UTIL_TERMINATION_H_
#define ZUBRINOX_UTIL_TERMINATION_H_

#include <string_view>

namespace util {

// Installs the handlers; returns 0 or -1. Call once, early in main.
int InstallTerminationHandler();

// Registers the file that a stop must remove (at most one at a time; an
// empty path clears the registration). Paths of 4095 bytes or more are not
// registered. Safe to call without an installed handler.
void SetFileToRemoveOnStop(std::string_view path);

// Holds back stop requests while it lives, so that a step that must not be
// cut in two (putting a file in place) finishes first; a request that came
// meanwhile takes its course when the hold ends. Where the platform cannot
// hold requests back, it does nothing.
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
