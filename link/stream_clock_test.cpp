// The upload stream's progress rule, on a clock the test moves.
#include "link/stream_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace termlink {
namespace {

constexpr int kTimeoutSeconds = 30;
constexpr int64_t kStart = 1000000;   // any steady clock's reading
constexpr int64_t kHeaderBytes = 28;  // "200 BEGIN 1000000000000000" CR LF

// Feeds a stream that sends `bytes` every `everyMs` after its header, asking
// for the next wait before each arrival as the receive loop does. Returns the
// stream's age when it failed (a wait of 0, or a wait that ended before the
// next bytes came), or -1 when it held until untilMs.
int64_t FailsAt(int64_t bytes, int64_t everyMs, int64_t untilMs, int* longestWait) {
  StreamClock clock(kTimeoutSeconds, kStart);
  clock.Arrived(kHeaderBytes, kStart);
  *longestWait = 0;
  int64_t now = kStart;
  for (int64_t next = kStart + everyMs; now - kStart < untilMs; next += everyMs) {
    int wait = clock.MillisecondsLeft(true, now);
    if (wait > *longestWait) *longestWait = wait;
    if (wait == 0) return now - kStart;
    if (now + wait < next) return now + wait - kStart;
    now = next;
    clock.Arrived(bytes, now);
  }
  return -1;
}

TEST(StreamClockTest, SlowLinksThatMoveHoldAndTricklesEndWithinAboutAMinute) {
  struct Case {
    const char* title;
    int64_t bytes;
    int64_t everyMs;
    int64_t failsAtMs;  // -1: holds for the 15 minutes looked at
  };
  const Case cases[] = {
      {"a 2,400-baud line, 240 bytes/s in pieces of 24", 24, 100, -1},
      {"2 bytes a second: 120 in every minute", 2, 1000, -1},
      {"one byte every 20 s", 1, 20000, 60000},
      {"one byte a second: 60 in a minute", 1, 1000, 60000},
      {"50 bytes every 30 s: each wait the whole time-out", 50, 30000, -1},
      {"50 bytes every 31 s: the time-out ends it", 50, 31000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    int longestWait = 0;
    EXPECT_EQ(FailsAt(c.bytes, c.everyMs, 15 * 60 * 1000, &longestWait), c.failsAtMs);
    EXPECT_LE(longestWait, kTimeoutSeconds * 1000);
  }
}

TEST(StreamClockTest, TheWindowSlidesSecondBySecond) {
  // 100 bytes at 10.5 s carry the stream until they leave the window at
  // 70 s; the 99 bytes at 65 s do not, alone.
  StreamClock clock(kTimeoutSeconds, kStart);
  clock.Arrived(100, kStart + 10500);
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 40000), 30000);
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 60000), 10000);
  clock.Arrived(99, kStart + 65000);
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 69999), 1);
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 70000), 0);
  // One more byte in the same second as the 99 makes 100 until 125 s.
  clock.Arrived(1, kStart + 65999);
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 100000), 25000);
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 125000), 0);
}

TEST(StreamClockTest, TheHeaderComesWithinTheTimeOut) {
  StreamClock clock(kTimeoutSeconds, kStart);
  EXPECT_EQ(clock.MillisecondsLeft(false, kStart), 30000);
  clock.Arrived(10, kStart + 20000);  // part of a header
  EXPECT_EQ(clock.MillisecondsLeft(false, kStart + 20000), 10000);
  EXPECT_EQ(clock.MillisecondsLeft(false, kStart + 30000), 0);
  // Once it is in, the progress rule takes over.
  EXPECT_EQ(clock.MillisecondsLeft(true, kStart + 30000), 30000);

  StreamClock none(0, kStart);
  EXPECT_EQ(none.MillisecondsLeft(true, kStart), 0);
}

}  // namespace
}  // namespace termlink
