/*
 * Runs an install without a window. Exec starts the job thread and blocks until
 * HandleInstallStatus sees the job finished, failed or stopped; other statuses change nothing.
 */
#include "wrapper/install_silent.h"

#include "global_config/install_error.h"
#include "impl/install_status.h"
#include "log/logger.h"
#include "report/installer_report.h"

namespace wrapper {
namespace {

// "common_action" with the silent run's state and the installer parameters.
void ReportAction(const char* state) {
  report::EventParams params = {{"state", state}};
  report::AddInstallerParams(params);
  report::ReportEvent("common_action", params);
}

}  // namespace

void InstallSilent::Exec() {
  ReportAction("start");
  if (config_.IsProductInstalled()) {
    // Goes through the same handler as a real finish, so completion is reported and the store
    // opened if configured, though no job ran.
    NotifyInstallStatus(impl::InstallStatus::Of(impl::kJobFinished));
    return;
  }
  if (!job_ || !StartJobThread()) {
    config_.error_code = param::kErrorJobDidNotEnd;
    report::ReportInstallError();
    return;
  }
  {
    std::unique_lock lock(end_mutex_);
    // Testing finished_ covers an end signalled before the wait began, as well as spurious
    // wakeups.
    end_signal_.wait(lock, [this] { return finished_; });
  }
  Exit();
  // Shortcuts to a product that failed to install would point at nothing.
  if (config_.install_action != 1 && succeeded_) CreateLinksAfterInstall();
}

void InstallSilent::HandleInstallStatus(const impl::InstallStatus& status) {
  switch (status.status) {
    case impl::kJobFinished:
      ReportAction("complete");
      if (config_.pullup_type.value() != 0) PullUpStore();
      // Set before SignalEnd takes the mutex, so Exec is sure to see it once its wait returns.
      succeeded_ = true;
      SignalEnd();
      break;
    case impl::kJobFailed:
    case impl::kJobStopped:
      report::ReportInstallError();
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
