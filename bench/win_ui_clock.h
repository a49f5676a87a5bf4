// The benchmark's clock on Windows: the system time in nanoseconds since 1970, which under Wine is
// the host's CLOCK_REALTIME, so that the script's `date +%s%N` before a start can be compared.
#pragma once

#include <windows.h>

namespace win_ui_clock {

inline double MsSince(long long start_ns) {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr long long kTicksFrom1601To1970 = 116444736000000000LL;  // 100 ns ticks
  return ((ticks - kTicksFrom1601To1970) * 100 - start_ns) / 1e6;
}

}  // namespace win_ui_clock
