// Time and memory measures of processes (GetSystemTimes, GetProcessTimes, the private pages that
// VirtualQueryEx shows), in Windows' units: times in 100-nanosecond ticks.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;  // includes the idle time, as Windows counts it
  uint64_t user = 0;
};
std::optional<SystemTimes> GetSystemTimes();

struct ProcessTimes {
  uint64_t creation = 0;  // since boot
  uint64_t kernel = 0;
  uint64_t user = 0;
};
// Nothing when the process does not exist (or has ended) or may not be inspected.
std::optional<ProcessTimes> GetProcessTimes(uint32_t pid);

// The process's private committed bytes; nothing when it cannot be inspected.
std::optional<uint64_t> ProcessPrivateBytes(uint32_t pid);

}  // namespace platform
