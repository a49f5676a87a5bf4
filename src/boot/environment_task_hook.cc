#include "boot/environment_task_hook.h"

namespace boot {

void StartEnvironmentStatusReport(std::string /*source*/) {}

}  // namespace boot
