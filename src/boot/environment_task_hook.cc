#include "boot/environment_task_hook.h"

#include <mutex>

#include "boot/analytics_hooks.h"
#include "env/disk_facts.h"
#include "env/graphics_info.h"
#include "env/norvi.h"
#include "env/system_facts.h"
#include "env/virtualization.h"
#include "report/report_event.h"
#include "requests/env_info.h"
#include "tasks/background_tasks.h"

namespace boot {
namespace {

// The environment threads read the machine's registry and the product's places, which the
// process's exit destroys: they run as tracked tasks, which shutdown waits for.
using tool::RunTracked;

tool::MachineFacts GatherMachineFacts() {
  tool::MachineFacts facts;
  facts.architecture = env::ArchitectureName();
  facts.cpu_core_number = env::CpuCoreNumber();
  facts.locale = env::LocaleName();
  facts.region = env::RegionName();
  facts.physical_memory = env::PhysicalMemoryGib();
  facts.system_version = env::SystemVersionText();
  facts.max_disk_size = env::LargestDataDrive().free_bytes;
  env::CpuIdentity cpu = env::CpuVendorAndBrand();
  facts.cpu_vendor = env::CpuVendorName(cpu.vendor);
  facts.cpu_model = cpu.brand;
  // What the last graphics detection stored; this run's probe finishes later on its own thread.
  env::GraphicInfoDetector& graphics = env::GraphicInfoDetector::Instance();
  facts.graphics_model = graphics.OpenglRenderer();
  facts.graphics_vendor = graphics.Vendor();
  facts.device_id = AnalyticsDeviceId();
  return facts;
}

tool::LiveFacts GatherLiveFacts() {
  tool::LiveFacts facts;
  facts.vt_state = env::VirtualizationStateForRequest();
  facts.hyperv_state = env::QueryHyperVState();
  facts.norvi = env::N36Value();
  return facts;
}

}  // namespace

void InstallEnvironmentFacts() {
  tool::SetEnvironmentSource({GatherMachineFacts, GatherLiveFacts});
  // The slow facts (a wmic run, the stored graphics values) are gathered while start-up goes on;
  // the first request waits only for what is not done yet. The machine facts themselves are taken
  // at the first request, once the analytics client knows the device identifier.
  RunTracked([] {
    env::QueryHyperVState();
    env::QueryVtSupport();
    env::GraphicInfoDetector::Instance();
  });
}

void EnvStatusReport(const std::string& source) {
  report::ReportEvent("env_status", env::EnvStatusParams(source));
}

void StartEnvironmentStatusReport(std::string source) {
  RunTracked([source = std::move(source)] { EnvStatusReport(source); });
}

void StartEnvironmentTask() {
  static std::once_flag once;
  std::call_once(once, [] {
    RunTracked([] {
      // Half a second after start-up, unless the process is already on its way out.
      if (tool::SleepUnlessStopping(std::chrono::milliseconds(500))) return;
      env::RefreshVirtualizationValues(std::chrono::milliseconds(0));
    });
  });
}

void StopEnvironmentTasks() { tool::StopTrackedTasks(std::chrono::seconds(10)); }

}  // namespace boot
