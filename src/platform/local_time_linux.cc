/*
 * Both functions go through localtime_r, which fills a local struct; tm_gmtoff already counts
 * daylight saving at that moment.
 */
#include "platform/local_time.h"

namespace platform {

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return std::tm{};
  return local;
}

int64_t UtcOffsetSeconds(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace platform
