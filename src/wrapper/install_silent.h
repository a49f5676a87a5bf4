// The front end without a window (install mode 2): runs the job to its end, then makes the
// shortcuts; a failure shows nothing, the exit code carries it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "wrapper/install_wrapper.h"

namespace wrapper {

class InstallSilent : public InstallWrapper {
 public:
  using InstallWrapper::InstallWrapper;

  void NotifyInstallStatus(const impl::InstallStatus& status) override {
    HandleInstallStatus(status);
  }
  void NotifyAppInstallState(const impl::InstallerAppInstallState& state) override {
    HandleAppInstallState(state);
  }
  void HandleInstallStatus(const impl::InstallStatus& status) override;
  void HandleAppInstallState(const impl::InstallerAppInstallState&) override {}
  void Exec() override;

 private:
  void SignalEnd();

  std::mutex end_mutex_;
  std::condition_variable end_signal_;
  bool finished_ = false;
  bool succeeded_ = false;
};

}  // namespace wrapper
