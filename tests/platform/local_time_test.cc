#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

// Seconds since 1970-01-01 of a civil date and time read as UTC (H. Hinnant's days_from_civil).
int64_t AsUtcSeconds(const std::tm& t) {
  int64_t y = t.tm_year + 1900 - (t.tm_mon < 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t m = t.tm_mon + 1;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.tm_mday - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// The offset is what separates the local civil time from the moment, with the sign east of UTC
// positive, at moments on both sides of any daylight-saving change of the year.
TEST(LocalTime, OffsetIsLocalCivilTimeMinusUtc) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (std::time_t moment : {std::time_t{86400 * 365}, now, now + 86400 * 182}) {
    std::tm local = LocalTime(moment);
    EXPECT_GT(local.tm_year, 69) << moment;
    int64_t offset = UtcOffsetSeconds(moment);
    EXPECT_EQ(AsUtcSeconds(local) - moment, offset) << moment;
    EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600) << moment;
  }
}

}  // namespace
}  // namespace platform
