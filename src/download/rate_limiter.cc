/*
 * A token bucket that may run into debt: a call passes whenever the balance is positive, and the
 * time needed to repay the excess slows the following ones.
 */
#include "download/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace kavro {

RateLimiter::RateLimiter(int64_t bytes_per_second, Clock::time_point now)
    : rate_(std::max<int64_t>(bytes_per_second, 1)),
      burst_(std::max<int64_t>(rate_ / 10, 1)),
      last_(now) {}

void RateLimiter::Refill(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - last_).count();
  if (seconds <= 0) return;
  last_ = now;
  tokens_ = std::min(static_cast<double>(burst_), tokens_ + seconds * static_cast<double>(rate_));
}

bool RateLimiter::Take(int64_t bytes, Clock::time_point now) {
  Refill(now);
  if (tokens_ <= 0) return false;
  tokens_ -= static_cast<double>(bytes);
  return true;
}

bool RateLimiter::Ready(Clock::time_point now) {
  Refill(now);
  return tokens_ > 0;
}

int64_t RateLimiter::MillisecondsUntilReady(Clock::time_point now) {
  Refill(now);
  if (tokens_ > 0) return 0;
  // At 1000 bytes per second a balance of -250 gives 250 + 1 ms; after exactly 250 the balance
  // would be 0, which is not ready.
  return static_cast<int64_t>(std::ceil(-tokens_ * 1000.0 / static_cast<double>(rate_))) + 1;
}

}  // namespace kavro
