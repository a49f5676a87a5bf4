/*
 * Gathers the facts about the machine and the running product, and turns them into the text of the
 * diagnosis log. GatherDiagnosisFacts does the measuring and fills a DiagnosisFacts;
 * DiagnosisLogText just formats that struct and asks the system nothing, so the same facts give
 * the same text.
 */
#include "feedback/diagnosis_log.h"

#include <fmt/format.h>

#include <set>

#include "feedback/feedback_facts.h"
#include "platform/process.h"
#include "platform/text.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace feedback {

DiagnosisFacts GatherDiagnosisFacts() {
  const state::ProductPaths& paths = state::ProductPaths::Get();
  DiagnosisFacts facts;
  facts.processor_name = tool::facts::ProcessorName();
  facts.system_description = tool::facts::SystemDescription();
  facts.display_adapters = tool::facts::DisplayAdapterNames();
  facts.main_version = paths.ComponentVersion(state::kComponentOther);
  facts.zenvora_version = paths.ComponentVersion(state::kComponentZenvora);
  facts.image_version = paths.ComponentVersion(state::kComponentImage);
  facts.zivi_version = paths.ComponentVersion(state::kComponentBox);
  facts.device_id = tool::facts::DeviceId();
  // A missing registry value becomes 2000, the same default as in DiagnosisFacts.
  facts.channel_id =
      state::ReadRegQword(state::RegRoot::kLocalMachine, paths.ProductKey(), "ChannelId")
          .value_or(2000);
  facts.environment = tool::facts::EnvironmentDescription();

  // A watched name gets its line even when no such process runs, then with zeros. Memory is summed
  // over the processes of that name, but the processor usage is that of the first one found: two
  // processes with 300 and 200 bytes give 500 and the first one's usage.
  for (const char* name : {"ZIviHeadless.exe", "Zenvora.exe", "ZenvoraStore.exe"}) {
    ProcessLine line{name};
    std::vector<platform::ProcessEntry> found = platform::FindProcessesByName(name);
    for (size_t i = 0; i < found.size(); ++i) {
      tool::facts::ProcessMeasures measures = tool::facts::MeasureProcess(found[i].pid);
      if (i == 0) line.cpu_usage = measures.cpu_usage;
      line.private_memory += measures.private_memory;
    }
    facts.product_processes.push_back(line);
  }
  for (const char* name : {"PellinAppEx.exe", "PellinAppHost.exe"}) {
    for (const platform::ProcessEntry& entry : platform::FindProcessesByName(name)) {
      // A host counts when its path contains "Zenvora" in exactly this case; one with an empty
      // path is skipped too.
      if (entry.exe_path.find("Zenvora") == std::string::npos) continue;
      tool::facts::ProcessMeasures measures = tool::facts::MeasureProcess(entry.pid);
      facts.app_processes.push_back({entry.exe_file, measures.cpu_usage, measures.private_memory});
    }
  }
  facts.system_cpu_usage = tool::facts::SystemCpuUsage();
  return facts;
}

std::string DiagnosisLogText(const DiagnosisFacts& facts) {
  std::string text;
  auto line = [&text](const std::string& item) { text += item + "\n"; };
  line("CPU: " + facts.processor_name);
  line("windows version: " + facts.system_description);
  line("GPU: ");
  std::set<std::string> seen;
  for (const std::string& adapter : facts.display_adapters) {
    // insert reports whether the name was new, so "A", "B", "A" is written as "A", "B" in the
    // order of enumeration, which writing from the sorted set would lose.
    if (seen.insert(adapter).second) line(adapter);
  }
  line("MainVersion: " + facts.main_version);
  line("ZenvoraVersion: " + facts.zenvora_version);
  line("ImageVersion: " + facts.image_version);
  line("ZiviVersion: " + facts.zivi_version);
  line("GUID: " + facts.device_id);
  line(fmt::format("ChannelId: {}", facts.channel_id));
  line("env detect desc: ");
  for (const auto& [name, value] : facts.environment) line(name + ": " + value);
  // Memory is written as a plain byte count, since MeasureProcess has already turned KiB into
  // bytes.
  for (const ProcessLine& process : facts.product_processes) {
    line(fmt::format("{} cpu:{} private memory:{}", process.exe_name, process.cpu_usage,
                     process.private_memory));
  }
  for (const ProcessLine& process : facts.app_processes) {
    line(fmt::format("{} cpu:{} private memory:{}", process.exe_name, process.cpu_usage,
                     process.private_memory));
  }
  line(fmt::format("system cpu usage:{}", facts.system_cpu_usage));
  return text;
}

}  // namespace feedback
