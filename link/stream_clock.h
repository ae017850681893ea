// The bound of an upload stream, a progress rule rather than a rate: no
// single wait longer than the time-out, the header within the time-out of
// the stream's start, and, once the stream is kProgressWindowSeconds old, at
// least kProgressMinimumBytes in the last kProgressWindowSeconds. A slow
// link that keeps moving is never cut off; a terminal that trickles a byte
// now and then is, within about a minute, whatever length it announced.
// Time is given in milliseconds of any steady clock, so that the rule can
// be tested without waiting.
#ifndef ZUBRINOX_LINK_STREAM_CLOCK_H_
#define ZUBRINOX_LINK_STREAM_CLOCK_H_

#include <array>
#include <cstdint>

namespace termlink {

inline constexpr int kProgressWindowSeconds = 60;
inline constexpr int64_t kProgressMinimumBytes = 100;

class StreamClock {
 public:
  // A stream that starts at startMs, each wait bounded by timeoutSeconds (a
  // negative value counts as 0).
  StreamClock(int timeoutSeconds, int64_t startMs);

  // Counts `bytes` of the stream that arrived at nowMs (never before the
  // time of an earlier call).
  void Arrived(int64_t bytes, int64_t nowMs);

  // The milliseconds the next wait may take at nowMs: at most the time-out,
  // until the header's bound while the header is not in (headerIn false),
  // and no later than the moment the bytes in the window fall short; 0 when
  // the stream has failed its bound.
  int MillisecondsLeft(bool headerIn, int64_t nowMs) const;

 private:
  int64_t startMs_;
  int64_t timeoutMs_;
  // Bytes by second of the stream's age: the count of second s in
  // buckets_[s % kProgressWindowSeconds], for the seconds newest_ - 59 to
  // newest_ (the latest second that counted bytes; -1 before any).
  std::array<int64_t, kProgressWindowSeconds> buckets_{};
  int64_t newest_ = -1;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_STREAM_CLOCK_H_
