// Start-up's calls into the installer's event reporting and the analytics client.
#pragma once

#include <map>
#include <string>

namespace boot {

// Initialises the analytics client with the installer's settings and the common report
// parameters (which also stores the device identifier as "svid").
void InitAnalytics();
// Flushes the analytics client and joins its worker.
void ShutdownAnalytics();
// The analytics device identifier, 32 hexadecimal digits.
std::string AnalyticsDeviceId();
// "installer_update" with the step (0: update needed, 1: new installer started) and its result.
void ReportInstallerUpdate(int step, bool result);
// "qx_error" with the configuration's error state and the extra parameters.
void ReportInstallError(const std::map<std::string, std::string>& extra);

}  // namespace boot
