#include "wrapper/install_silent.h"

#include "global_config/install_error.h"
#include "impl/install_status.h"
#include "log/logger.h"
#include "tool/report_event.h"

namespace wrapper {

void InstallSilent::Exec() {
  report::ReportEvent("common_action", {{"state", "start"}});
  if (config_.IsProductInstalled()) {
    NotifyInstallStatus(impl::InstallStatus::Of(impl::kJobFinished));
    return;
  }
  if (!job_ || !StartJobThread()) {
    config_.error_code = param::kErrorJobDidNotEnd;
    report::ReportEvent("qx_error", {});
    return;
  }
  {
    std::unique_lock lock(end_mutex_);
    end_signal_.wait(lock, [this] { return finished_; });
  }
  Exit();
  // Shortcuts to a product that failed to install would point at nothing.
  if (config_.install_action != 1 && succeeded_) CreateLinksAfterInstall();
}

void InstallSilent::HandleInstallStatus(const impl::InstallStatus& status) {
  switch (status.status) {
    case impl::kJobFinished:
      report::ReportEvent("common_action", {{"state", "complete"}});
      if (config_.pullup_type.value() != 0) PullUpStore();
      succeeded_ = true;
      SignalEnd();
      break;
    case impl::kJobFailed:
    case impl::kJobStopped:
      report::ReportEvent("qx_error", {});
      SignalEnd();
      break;
    default:
      break;
  }
}

void InstallSilent::SignalEnd() {
  {
    std::lock_guard lock(end_mutex_);
    finished_ = true;
  }
  end_signal_.notify_all();
}

}  // namespace wrapper
