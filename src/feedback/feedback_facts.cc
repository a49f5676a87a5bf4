// The diagnosis' and feedback actions' facts, from environment detection and the analytics
// client.
#include "feedback/feedback_facts.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "env/cpu_sampler.h"
#include "env/environment_description.h"
#include "env/graphics_info.h"
#include "env/machine_facts.h"
#include "env/system_facts.h"
#include "platform/process_metrics.h"
#include "velmark/velmark_client.h"

namespace tool::facts {

std::string DeviceId() { return VelmarkClient::VelmarkDeviceId(); }

std::string ProcessorName() {
  // No answer from WMI becomes an empty name, so the log still gets its line.
  return env::WmiQueryString("SELECT * FROM Win32_Processor", "Name").value_or("");
}

std::string SystemDescription() { return env::WindowsDescription(); }

std::string ProcessorBrandText() { return env::ProcessMachineFacts().cpu_model; }

// Repeats stay in, in the order of the list; AdapterNamesText and DiagnosisLogText each drop them
// in their own way.
std::vector<std::string> DisplayAdapterNames() {
  std::vector<std::string> names;
  for (const auto& adapter : env::DisplayAdapterList()) names.push_back(adapter.description);
  return names;
}

uint64_t PhysicalMemoryGiB() {
  int32_t gib = env::ProcessMachineFacts().physical_memory;
  // Casting a negative value would give a huge number: -1 would read as
  // 18,446,744,073,709,551,615.
  return gib > 0 ? static_cast<uint64_t>(gib) : 0;
}

std::vector<std::pair<std::string, std::string>> EnvironmentDescription() {
  return env::EnvironmentDescription();
}

ProcessMeasures MeasureProcess(uint32_t pid) {
  ProcessMeasures measures;
  int32_t usage = env::ProcessCpuUsage(pid);
  // A negative usage is reported as 0. The memory below is scaled from KiB to bytes, so 2,048
  // becomes 2,097,152.
  measures.cpu_usage = usage < 0 ? 0 : usage;
  measures.private_memory = env::ProcessPrivateKiB(pid) * 1024;
  return measures;
}

double SystemCpuUsage() {
  // The first measurement covers the time since the system started.
  static std::mutex lock;
  static platform::SystemTimes previous;
  std::lock_guard guard(lock);
  std::optional<platform::SystemTimes> now = platform::GetSystemTimes();
  if (!now) return -1;
  // The counters are running totals, so the usage comes from the differences to the last call.
  // Windows counts idle time within kernel time: with idle up 600, kernel 700 and user 300, total
  // is 1,000 and the result 40.
  uint64_t idle = now->idle - previous.idle;
  uint64_t total = (now->kernel - previous.kernel) + (now->user - previous.user);
  previous = *now;
  // Two calls within one counter tick would otherwise divide by zero.
  if (total == 0) return 0;
  // The cap keeps the unsigned subtraction from wrapping if idle time outruns the total.
  return 100.0 * static_cast<double>(total - std::min(idle, total)) / static_cast<double>(total);
}

}  // namespace tool::facts
