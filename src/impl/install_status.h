// What the install job tells its front end about each step.
#pragma once

#include <cstdint>
#include <optional>

namespace impl {

// Job states; the ones the front end hears about are also the status of an InstallStatus.
enum JobState : int32_t {
  kJobStarted = 1,
  kJobRequestingList = 2,
  kJobDownloading = 3,
  kJobDownloaded = 4,
  kJobInstallBegins = 5,
  kJobInstallingComponent = 6,
  kJobInstalled = 7,
  kJobFinished = 8,
  kJobFailed = 100,
  kJobStopped = 101,
};

struct InstallStatus {
  int32_t status = 0;
  std::optional<int32_t> component_type;
  std::optional<double> progress;  // percent
  std::optional<uint64_t> component_count;

  // A status without extra fields.
  static InstallStatus Of(int32_t status) {
    InstallStatus result;
    result.status = status;
    return result;
  }
};

}  // namespace impl
