/*
 * Gathers system, memory, adapter, OpenGL and registry facts into one ordered list of rows. A
 * failed memory or WMI query leaves an empty value, so its row stays in place.
 */
#include "env/environment_description.h"

#include "env/graphics_info.h"
#include "env/system_facts.h"
#include "platform/host_facts.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace env {

std::string MemoryText(uint64_t available, uint64_t total) {
  if (total == 0) return "";
  constexpr uint64_t kGib = uint64_t{1} << 30;
  // Available memory rounds down and the total rounds up: 8,500,000,000 bytes available (7.9 GiB)
  // show as 7, and 17,000,000,000 bytes in total (15.8 GiB) show as 16.
  return std::to_string(available >> 30) + "GB（可用）/ " +
         std::to_string((total + kGib - 1) / kGib) + "GB（总内存）";
}

DescriptionEntries EnvironmentDescription() {
  std::optional<platform::MemoryStatus> memory = platform::GlobalMemoryStatus();
  std::string adapters;
  for (const DisplayAdapterEntry& a : DisplayAdapterList()) {
    // The line break goes between adapters only, so no adapter gives an empty value.
    if (!adapters.empty()) adapters += "\n";
    adapters += a.description + "(" + a.driver_date + ")";
  }
  const state::ProductPaths& paths = state::ProductPaths::Get();
  return {
      {"操作系统", WindowsDescription()},
      {"CPU型号", WmiQueryString("SELECT * FROM Win32_Processor", "Name").value_or("")},
      {"主板", WmiQueryString("SELECT * FROM Win32_BaseBoard", "Product").value_or("")},
      {"内存", memory ? MemoryText(memory->available_physical, memory->total_physical) : ""},
      {"显卡型号", adapters},
      {"OpenGL版本", GraphicInfoDetector::Instance().OpenglVersion()},
      {"Corvane版本", state::ReadRegString(state::RegRoot::kLocalMachine, paths.ProductKey(),
                                           "Version", "1.0.0.0")},
      {"Corvane路径", paths.InstallSubfolder(state::kComponentZenvora)},
      {"性能配置", PerformanceModeText()},
  };
}

}  // namespace env
