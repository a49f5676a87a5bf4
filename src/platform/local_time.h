// The machine's local time: the civil time of a moment in the user's time zone, and that zone's
// offset from UTC (east positive, daylight saving included) at the moment.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// The local civil time of `moment` (seconds since 1970-01-01 UTC); all fields zero when the C
// library cannot express it.
std::tm LocalTime(std::time_t moment);

// Local time minus UTC at `moment`, in seconds (28800 for UTC+8); 0 when unknown.
int64_t UtcOffsetSeconds(std::time_t moment);

}  // namespace platform
