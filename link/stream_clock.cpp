#include "link/stream_clock.h"

#include <algorithm>

namespace termlink {
namespace {

constexpr int64_t kWindowMs = int64_t{kProgressWindowSeconds} * 1000;

// The bucket of second s of the stream's age.
size_t Slot(int64_t second) { return static_cast<size_t>(second % kProgressWindowSeconds); }

}  // namespace

StreamClock::StreamClock(int timeoutSeconds, int64_t startMs)
    : startMs_(startMs), timeoutMs_(int64_t{std::max(timeoutSeconds, 0)} * 1000) {}

void StreamClock::Arrived(int64_t bytes, int64_t nowMs) {
  int64_t second = std::max<int64_t>(nowMs - startMs_, 0) / 1000;
  if (second > newest_) {
    // Seconds without bytes between the last count and this one.
    int64_t from = std::max(newest_ + 1, second - kProgressWindowSeconds + 1);
    for (int64_t s = from; s <= second; ++s) buckets_[Slot(s)] = 0;
    newest_ = second;
  }
  // A late caller's second that has left the window counts nothing more.
  if (second > newest_ - kProgressWindowSeconds) {
    buckets_[Slot(second)] += bytes;
  }
}

int StreamClock::MillisecondsLeft(bool headerIn, int64_t nowMs) const {
  const int64_t age = std::max<int64_t>(nowMs - startMs_, 0);
  int64_t bound = timeoutMs_;
  if (!headerIn) bound = std::min(bound, timeoutMs_ - age);

  // The window falls short when, counting back from the newest second, the
  // second that brings the sum to the minimum leaves it; with fewer bytes
  // than the minimum in it, at once. Never before the window is full.
  const int64_t now = age / 1000;
  int64_t shortAt = age;
  int64_t sum = 0;
  for (int64_t s = std::min(now, newest_); s >= 0 && s > now - kProgressWindowSeconds; --s) {
    if (s <= newest_ - kProgressWindowSeconds) break;
    sum += buckets_[Slot(s)];
    if (sum >= kProgressMinimumBytes) {
      shortAt = (s + kProgressWindowSeconds) * 1000;
      break;
    }
  }
  shortAt = std::max(shortAt, kWindowMs);
  bound = std::min(bound, shortAt - age);
  return static_cast<int>(std::clamp<int64_t>(bound, 0, timeoutMs_));
}

}  // namespace termlink
