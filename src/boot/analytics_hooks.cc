/*
 * Forwards start-up's analytics calls to the report functions, except the device identifier, which
 * comes straight from VelmarkClient. No state is kept here, so call order matters only to those
 * callees.
 */
#include "boot/analytics_hooks.h"

#include <string>

#include "report/analytics_setup.h"
#include "report/installer_report.h"
#include "velmark/velmark_client.h"

namespace boot {

void InitAnalytics() { report::StartAnalytics(); }

void ShutdownAnalytics() { report::StopAnalytics(); }

std::string AnalyticsDeviceId() { return VelmarkClient::VelmarkDeviceId(); }

void ReportInstallerUpdate(int step, bool result) { report::ReportInstallerUpdate(step, result); }

void ReportInstallError(const std::map<std::string, std::string>& extra) {
  report::ReportInstallError(extra);
}

}  // namespace boot
