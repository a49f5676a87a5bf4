// Process measures from /proc.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_metrics.h"

namespace platform {
namespace {

// Divides before multiplying: at 100 clock ticks a second one tick is 100000 units, so 250 ticks
// give 25000000, or 2.5 seconds. A failed sysconf makes the result 0.
uint64_t TicksToFileTime(uint64_t ticks) {
  static const long hz = ::sysconf(_SC_CLK_TCK);
  return hz > 0 ? ticks * (10000000ull / static_cast<uint64_t>(hz)) : 0;
}

}  // namespace

std::optional<SystemTimes> GetSystemTimes() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  // The first line of /proc/stat sums all processors. Guest time is already part of user and nice,
  // so the columns after steal stay unread.
  if (!(in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) ||
      cpu != "cpu") {
    return std::nullopt;
  }
  SystemTimes t;
  t.idle = TicksToFileTime(idle + iowait);
  // Idle is added because SystemTimes counts it as kernel time: busy time is kernel + user - idle.
  t.kernel = TicksToFileTime(system + irq + softirq + steal) + t.idle;
  t.user = TicksToFileTime(user + nice);
  return t;
}

std::optional<ProcessTimes> GetProcessTimes(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold blanks: fields are counted after its last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // fields[0] is the state (field 3): utime is field 14, stime 15, starttime 22.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  ProcessTimes t;
  t.user = TicksToFileTime(std::stoull(fields[11]));
  t.kernel = TicksToFileTime(std::stoull(fields[12]));
  t.creation = TicksToFileTime(std::stoull(fields[19]));
  return t;
}

std::optional<uint64_t> ProcessPrivateBytes(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  uint64_t total = 0;
  bool seen = false;
  std::string name;
  uint64_t kib = 0;
  std::string unit;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    // The header line with the address range fails the number read and is skipped. 12 kB clean and
    // 300 kB dirty give 319488 bytes.
    if (fields >> name >> kib && (name == "Private_Clean:" || name == "Private_Dirty:")) {
      total += kib * 1024;
      seen = true;
    }
  }
  // Tells a file without these lines, which gives nothing, from a private total that is really 0.
  if (!seen) return std::nullopt;
  return total;
}

}  // namespace platform
