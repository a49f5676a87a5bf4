// The C runtime's local time (the system's time zone, or TZ when set); its struct tm has no UTC
// offset, so the offset is the local civil time read back as UTC minus the moment.
#include "platform/local_time.h"

#include <time.h>

namespace platform {

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  if (localtime_s(&local, &moment) != 0) return std::tm{};
  return local;
}

int64_t UtcOffsetSeconds(std::time_t moment) {
  std::tm local{};
  if (localtime_s(&local, &moment) != 0) return 0;
  std::time_t as_utc = _mkgmtime(&local);
  return as_utc == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(as_utc - moment);
}

}  // namespace platform
