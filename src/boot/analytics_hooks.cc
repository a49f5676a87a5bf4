#include "boot/analytics_hooks.h"

#include <string>

#include "tool/report_event.h"

namespace boot {

void InitAnalytics() {}

void ShutdownAnalytics() {}

std::string AnalyticsDeviceId() { return ""; }

// The event goes out without the installer parameters until the analytics client adds them.
void ReportInstallerUpdate(int step, bool result) {
  report::ReportEvent("installer_update",
                      {{"update_step", std::to_string(step)}, {"result", result ? "1" : "0"}});
}

void ReportInstallError(const std::map<std::string, std::string>& /*extra*/) {}

}  // namespace boot
