// Adapter to the environment detection (src/env). Connect each function to its detection call;
// the values below are what exists in the tree before it does.
#include "report/installer_env_facts.h"

#include "platform/hardware_ids.h"
#include "platform/machine.h"

namespace report::env_facts {

std::string ArchitectureName() { return ""; }
std::string LocaleName() { return platform::Machine().locale; }
std::string SystemVersionText() { return ""; }
std::string PhysicalMemoryGiB() { return ""; }
std::string CpuVendorName() { return ""; }
std::string CpuModel() { return platform::ProcessorBrandString(); }
std::string LaptopFlag() { return ""; }
std::string AcStatus() { return ""; }
// The power status never fills the strategy: it is 0 on every machine.
std::string PowerStrategy() { return "0"; }
std::string OpenglDemoResult() { return ""; }
std::string DpiText() { return ""; }
std::string ScreenInchText() { return ""; }
std::string ResolutionText() { return ""; }
std::string VdiDiscType() { return ""; }
std::string SecuritySoftwareType() { return ""; }
std::string N36Value() { return ""; }
GraphicsFacts Graphics() { return {}; }
std::string HyperVStateText() { return ""; }
std::string VtStateText() { return ""; }
std::string VtSupportText() { return ""; }
std::string EptStateText() { return ""; }
std::string BaseBoardVendor() { return ""; }
void RefreshVirtualizationValues() {}

}  // namespace report::env_facts
