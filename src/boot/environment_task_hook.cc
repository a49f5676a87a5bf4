#include "boot/environment_task_hook.h"

#include <thread>

#include "report/analytics_setup.h"

namespace boot {

void StartEnvironmentStatusReport(std::string source) {
  std::thread([source] { report::ReportEnvStatus(source); }).detach();
}

}  // namespace boot
