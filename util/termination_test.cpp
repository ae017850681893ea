// The stop handling, each case in a child process of its own: the handlers
// and the request are process-wide.
#include "util/termination.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace util {
namespace {

// Runs body in a child; returns its wait status. A check that fails in the
// child exits it with the line number.
int InChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

#define CHILD_CHECK(condition)                     \
  do {                                             \
    if (!(condition)) ::_exit(__LINE__ % 200 + 1); \
  } while (false)

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(TerminationTest, TheFirstStopIsRecordedAndWakesTheSecondEndsAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    int status = InChild([signal] {
      CHILD_CHECK(InstallTerminationHandler() == 0);
      CHILD_CHECK(!StopRequested() && StopRequestName().empty());
      CHILD_CHECK(StopWakeDescriptor() >= 0 && !Readable(StopWakeDescriptor()));
      ::raise(signal);
      CHILD_CHECK(StopRequested());
      const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
      CHILD_CHECK(StopRequestName() == name);
      // Readable, and it stays so.
      CHILD_CHECK(Readable(StopWakeDescriptor()) && Readable(StopWakeDescriptor()));
      ::raise(SIGTERM);
      ::_exit(100);  // not reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
}

TEST(TerminationTest, ASecondStopRemovesTheRegisteredFile) {
  char path[] = "/tmp/zubrinox-stop-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int status = InChild([&] {
    CHILD_CHECK(InstallTerminationHandler() == 0);
    SetFileToRemoveOnStop(path);
    ::raise(SIGINT);
    CHILD_CHECK(::access(path, F_OK) == 0);  // the first only asks
    ::raise(SIGINT);
    ::_exit(100);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_NE(::access(path, F_OK), 0);
  ::unlink(path);
}

TEST(TerminationTest, AHeldStopTakesItsCourseWhenTheHoldEnds) {
  int status = InChild([] {
    CHILD_CHECK(InstallTerminationHandler() == 0);
    {
      StopHold hold;
      ::raise(SIGTERM);
      CHILD_CHECK(!StopRequested());
    }
    CHILD_CHECK(StopRequested());
    EndByStopRequest();
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(TerminationTest, AnIgnoredStopStaysIgnored) {
  int status = InChild([] {
    ::signal(SIGHUP, SIG_IGN);
    CHILD_CHECK(InstallTerminationHandler() == 0);
    ::raise(SIGHUP);
    CHILD_CHECK(!StopRequested());
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace util
