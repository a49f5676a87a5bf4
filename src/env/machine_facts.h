// The facts of this machine that do not change while the process runs: the one record that the
// requests to the maker's services, the installer's reports and the diagnosis read.
#pragma once

#include <cstdint>
#include <string>

namespace env {

struct MachineFacts {
  std::string architecture;  // "x86", "x64", "ARM64", ...
  int32_t cpu_core_number = 0;
  std::string locale;  // "zh-CN"
  std::string region;
  int32_t physical_memory = 0;  // installed memory in GiB
  std::string system_version;   // "Microsoft Windows 10 ... 64位"
  uint64_t max_disk_size = 0;   // free bytes of the largest data drive
  std::string cpu_vendor;       // "Intel", "AMD", "Other", "Unknown"
  std::string cpu_model;        // the processor's brand text, leading blanks kept
  // What the last graphics detection stored; this run's probe finishes later on its own thread.
  std::string graphics_model;
  std::string graphics_vendor;
};

// The record of the current machine, gathered on first use. A process that switches to another
// machine (tests, tools) or changes the machine's description gets that machine's record.
MachineFacts ProcessMachineFacts();

}  // namespace env
