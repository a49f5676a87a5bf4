// The facts that the diagnosis package and the feedback actions take from environment detection
// and from the analytics client; a fact that cannot be had is the value that says "unknown"
// (empty text, no entries, zero, -1).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tool::facts {

// The analytics device identifier (32 hexadecimal digits); empty while unknown.
std::string DeviceId();
// The processor's name and the system's description, as environment detection words them.
std::string ProcessorName();
std::string SystemDescription();
// The processor's extended brand string (CPUID), leading blanks kept.
std::string ProcessorBrandText();
// The adapter strings of the display devices, in enumeration order, repeats included.
std::vector<std::string> DisplayAdapterNames();
// Installed physical memory in whole GiB.
uint64_t PhysicalMemoryGiB();
// The environment description: name and value of each entry, in order.
std::vector<std::pair<std::string, std::string>> EnvironmentDescription();

struct ProcessMeasures {
  double cpu_usage = 0;         // percent
  uint64_t private_memory = 0;  // bytes
};
ProcessMeasures MeasureProcess(uint32_t pid);
// The system's CPU load in percent since the previous call in this process; -1 when unknown.
double SystemCpuUsage();

}  // namespace tool::facts
