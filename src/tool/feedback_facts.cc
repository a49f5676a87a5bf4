// Not yet connected: environment detection and the analytics client fill these in.
#include "tool/feedback_facts.h"

namespace tool::facts {

std::string DeviceId() { return ""; }
std::string ProcessorName() { return ""; }
std::string SystemDescription() { return ""; }
std::string ProcessorBrandText() { return ""; }
std::vector<std::string> DisplayAdapterNames() { return {}; }
uint64_t PhysicalMemoryGiB() { return 0; }
std::vector<std::pair<std::string, std::string>> EnvironmentDescription() { return {}; }
ProcessMeasures MeasureProcess(uint32_t /*pid*/) { return {}; }
double SystemCpuUsage() { return -1; }

}  // namespace tool::facts
