// The speed cap's token bucket on a simulated clock: whatever the size of the pieces a connection
// delivers, what is taken over a span stays within the cap plus one burst and one piece.
#include "download/rate_limiter.h"

#include <gtest/gtest.h>

namespace kavro {
namespace {

using Clock = RateLimiter::Clock;
using std::chrono::milliseconds;

TEST(RateLimiter, HoldsTheCapForAnyPieceSize) {
  struct Case {
    int64_t rate;
    int64_t piece;  // bytes offered at once, as a socket read hands them over
  };
  const Case cases[] = {{8000000, 16384}, {8000000, 524288}, {8000000, 4 << 20}, {1000, 1}};
  for (const Case& c : cases) {
    Clock::time_point now{};
    RateLimiter limiter(c.rate, now);
    int64_t taken = 0;
    // A connection far faster than the cap: it offers a piece every millisecond, and a paused
    // one offers again when the limiter says it may.
    for (int ms = 0; ms < 10000; ++ms) {
      now = Clock::time_point{} + milliseconds(ms);
      if (limiter.Ready(now) && limiter.Take(c.piece, now)) taken += c.piece;
    }
    const int64_t allowed = c.rate * 10 + c.rate / 10 + c.piece;
    EXPECT_LE(taken, allowed) << c.rate << " " << c.piece;
    // ... and still uses the cap, less at most one piece and one millisecond's worth.
    EXPECT_GE(taken, c.rate * 10 - c.piece - c.rate / 1000 - c.rate / 10)
        << c.rate << " " << c.piece;
  }
}

TEST(RateLimiter, WaitTellsWhenTheBucketHasRefilled) {
  Clock::time_point start{};
  RateLimiter limiter(1000, start);
  EXPECT_FALSE(limiter.Take(1, start));                      // an empty bucket at the start
  EXPECT_TRUE(limiter.Take(500, start + milliseconds(50)));  // 50 bytes of credit, 450 owed
  int64_t wait = limiter.MillisecondsUntilReady(start + milliseconds(50));
  EXPECT_GE(wait, 450);
  EXPECT_LE(wait, 452);
  EXPECT_FALSE(limiter.Ready(start + milliseconds(499)));
  EXPECT_TRUE(limiter.Ready(start + milliseconds(50 + wait)));
}

}  // namespace
}  // namespace kavro
