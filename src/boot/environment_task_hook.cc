#include "boot/environment_task_hook.h"

#include <mutex>

#include "env/graphics_info.h"
#include "env/virtualization.h"
#include "report/report_event.h"
#include "tasks/background_tasks.h"

namespace boot {
namespace {

// The environment threads read the machine's registry and the product's places, which the
// process's exit destroys: they run as tracked tasks, which shutdown waits for.
using tool::RunTracked;

}  // namespace

void InstallEnvironmentFacts() {
  // The slow facts (a wmic run, the stored graphics values) are gathered while start-up goes on;
  // the first request waits only for what is not done yet.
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

bool StopEnvironmentTasks() { return tool::StopTrackedTasks(std::chrono::seconds(10)); }

}  // namespace boot
