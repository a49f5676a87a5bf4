// The installer's side of the analytics client: its configuration, the common parameters computed
// once at start-up (which also store the device identifier as "svid"), the parameter getters
// evaluated for every event, and the start and stop of the client.
#pragma once

#include <map>
#include <string>

#include "report/report_event.h"
#include "velmark/velmark_client.h"

namespace report {

inline constexpr char kAnalyticsAppKey[] = "K4TRZ8QPL2XVD6MB";

VelmarkConfig AnalyticsConfig();
EventParams CommonParams();
VelmarkClient::Getters ParamGetters();
// "cpu_special_instruction": 1 AVX + 10 AVX2 + 100 AES + 1000 MOVBE, from the processor.
std::string CpuSpecialInstruction();

// Points the client at the collection service of the settings, starts it with the installer's
// configuration, common parameters and getters.
void StartAnalytics();
void StopAnalytics();
// The device identifier as "svid" under the product's Env key, machine-wide first.
void StoreDeviceId();

// "installer_update" with "update_step" and "result", and the installer parameters.
void ReportInstallerUpdate(int step, bool result);

}  // namespace report
