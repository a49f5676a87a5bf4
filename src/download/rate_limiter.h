// The download's speed cap, held by the engine itself. libcurl's own receive cap lets a fast
// connection run far past it (one pass of its read loop takes up to a hundred full buffers before
// the cap is looked at again), so every slice's bytes draw from one token bucket, and a slice
// that finds it empty pauses its transfer until the bucket has refilled.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavro {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // `bytes_per_second` above 0; the bucket holds at most a tenth of a second's worth.
  explicit RateLimiter(int64_t bytes_per_second, Clock::time_point now = Clock::now());

  // Takes `bytes` when the bucket is not empty (it may go below zero by them, which later waits
  // make up); false when the caller must wait.
  bool Take(int64_t bytes, Clock::time_point now = Clock::now());
  // Whether a waiting caller may try again.
  bool Ready(Clock::time_point now = Clock::now());
  // Milliseconds until Ready, 0 when ready now.
  int64_t MillisecondsUntilReady(Clock::time_point now = Clock::now());

 private:
  void Refill(Clock::time_point now);

  const int64_t rate_;
  const int64_t burst_;
  double tokens_ = 0;
  Clock::time_point last_;
};

}  // namespace kavro
