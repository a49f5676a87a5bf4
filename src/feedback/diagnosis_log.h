// "diagnosis.log": the description of the machine and the product that a diagnosis carries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace feedback {

struct ProcessLine {
  std::string exe_name;
  double cpu_usage = 0;
  uint64_t private_memory = 0;
};

struct DiagnosisFacts {
  std::string processor_name;
  std::string system_description;
  std::vector<std::string> display_adapters;  // as enumerated; repeats are written once
  std::string main_version, zenvora_version, image_version, zivi_version;
  std::string device_id;
  uint64_t channel_id = 2000;
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<ProcessLine> product_processes;  // one line per watched name
  std::vector<ProcessLine> app_processes;      // one line per running app host process
  double system_cpu_usage = -1;
};

// The facts of this machine now.
DiagnosisFacts GatherDiagnosisFacts();

// The file's text, one item per line.
std::string DiagnosisLogText(const DiagnosisFacts& facts);

}  // namespace feedback
