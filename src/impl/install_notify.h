// The interface through which the install job and the store's messages reach the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "impl/install_status.h"

namespace impl {

// How an app that the store installs on the installer's behalf is doing (message 50001).
struct InstallerAppInstallState {
  std::string app_id;
  std::string state;
  std::string progress;  // decimal fraction 0..1 as text
  bool is_installing_engine = true;
  std::optional<int32_t> app_type = 0;
  std::optional<std::string> engine_name = std::string();
};

// Pause, resume or stop of the installer's own job, from the store (message 50002).
struct InstallCtrl {
  enum Code : int32_t { kResume = 0, kPause = 1, kStop = 2 };
  int32_t code = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> source;
};

class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;
  // The job thread.
  virtual void NotifyInstallStatus(const InstallStatus& status) = 0;
  // An IPC thread.
  virtual void NotifyAppInstallState(const InstallerAppInstallState& state) = 0;
  // The thread on which the front end handles statuses.
  virtual void HandleInstallStatus(const InstallStatus& status) = 0;
  virtual void HandleAppInstallState(const InstallerAppInstallState& state) = 0;
  // An IPC thread.
  virtual void OnUserInstallCtrl(const InstallCtrl& request) = 0;
};

}  // namespace impl
