#include <cstdint>

#include "platform/process_metrics.h"
#include "platform/win32_util_win.h"

namespace platform {
namespace {

uint64_t Ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The moment of boot in FILETIME ticks, to state creation times since boot. Taken once: the
// clock and the tick count do not move together, and a process's creation must stay put.
uint64_t BootTime() {
  static const uint64_t boot = [] {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return Ticks(now) - ::GetTickCount64() * 10000;
  }();
  return boot;
}

}  // namespace

std::optional<SystemTimes> GetSystemTimes() {
  FILETIME idle, kernel, user;
  if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  return SystemTimes{Ticks(idle), Ticks(kernel), Ticks(user)};
}

std::optional<ProcessTimes> GetProcessTimes(uint32_t pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  // An ended process keeps its times while a handle is open; it counts as gone here.
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE)
    return std::nullopt;
  FILETIME creation, exit, kernel, user;
  if (!::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) return std::nullopt;
  uint64_t boot = BootTime();
  uint64_t created = Ticks(creation);
  return ProcessTimes{created > boot ? created - boot : 0, Ticks(kernel), Ticks(user)};
}

std::optional<uint64_t> ProcessPrivateBytes(uint32_t pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  uint64_t total = 0;
  bool seen = false;
  MEMORY_BASIC_INFORMATION region;
  for (auto* at = static_cast<const char*>(nullptr);
       ::VirtualQueryEx(process.get(), at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    seen = true;
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  if (!seen) return std::nullopt;
  return total;
}

}  // namespace platform
