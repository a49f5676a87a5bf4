#include "boot/analytics_hooks.h"

namespace boot {

void InitAnalytics() {}

void ShutdownAnalytics() {}

std::string AnalyticsDeviceId() { return ""; }

void ReportInstallerUpdate(int /*step*/, bool /*result*/) {}

void ReportInstallError(const std::map<std::string, std::string>& /*extra*/) {}

}  // namespace boot
