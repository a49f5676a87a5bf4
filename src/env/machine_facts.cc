/*
 * Gathers the machine's facts into one record and keeps it behind a mutex for the process. Each
 * request first builds an identity text from the platform's current machine, and only a changed
 * identity starts a new gathering. Callers receive a copy, so their edits do not reach the cached
 * record.
 */
#include "env/machine_facts.h"

#include <mutex>

#include "env/disk_facts.h"
#include "env/graphics_info.h"
#include "env/system_facts.h"
#include "platform/machine.h"

namespace env {
namespace {

MachineFacts GatherMachineFacts() {
  MachineFacts facts;
  facts.architecture = ArchitectureName();
  facts.cpu_core_number = CpuCoreNumber();
  facts.locale = LocaleName();
  facts.region = RegionName();
  facts.physical_memory = PhysicalMemoryGib();
  facts.system_version = SystemVersionText();
  facts.max_disk_size = LargestDataDrive().free_bytes;
  CpuIdentity cpu = CpuVendorAndBrand();
  facts.cpu_vendor = CpuVendorName(cpu.vendor);
  facts.cpu_model = cpu.brand;
  GraphicInfoDetector& graphics = GraphicInfoDetector::Instance();
  facts.graphics_model = graphics.OpenglRenderer();
  facts.graphics_vendor = graphics.Vendor();
  return facts;
}

// What the machine's facts depend on: its root and the description's fixed facts and locale.
std::string MachineIdentity() {
  const platform::MachineInfo& machine = platform::Machine();
  // The replace handler keeps invalid UTF-8 in the facts from making dump throw.
  return machine.root + '\n' + machine.locale + '\n' +
         machine.facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

MachineFacts ProcessMachineFacts() {
  static std::mutex lock;
  static std::string identity;
  static MachineFacts facts;
  std::lock_guard guard(lock);
  std::string now = MachineIdentity();
  // The identity text holds at least its two line breaks, so an empty `identity` means that
  // nothing was gathered yet.
  if (now != identity || identity.empty()) {
    facts = GatherMachineFacts();
    identity = std::move(now);
  }
  return facts;
}

}  // namespace env
