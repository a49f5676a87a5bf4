/*
 * Runs the install job on a single thread, ends it within a bounded wait, and afterwards creates
 * shortcuts and starts the store. StartJobThread and Exit both work under exit_mutex_, so
 * starting, joining and detaching can't overlap. thread_job_ keeps the job the thread is really
 * running, so waiting stays correct even if SetJob has replaced job_ since.
 */
#include "wrapper/install_wrapper.h"

#include <chrono>
#include <system_error>

#include "global_config/install_error.h"
#include "impl/registration.h"
#include "impl/shortcuts.h"
#include "log/logger.h"
#include "platform/crash_hooks.h"
#include "report/installer_report.h"
#include "store_launch/launch_market.h"

namespace wrapper {
namespace {

constexpr auto kExitWait = std::chrono::seconds(3);

}  // namespace

InstallWrapper::InstallWrapper(param::GlobalConfig& config) : config_(config) {}

InstallWrapper::~InstallWrapper() {
  // A front end that never ran Exit still must not leave a joinable thread behind.
  std::lock_guard lock(exit_mutex_);
  if (job_thread_.joinable()) job_thread_.detach();
}

void InstallWrapper::OnUserInstallCtrl(const impl::InstallCtrl& request) {
  const std::string app_id = config_.app_id.value();
  if (!job_) return;
  // Both the app and the product must match. A missing field counts as empty and so matches only
  // an empty setting.
  if (request.app_id.value_or("") != app_id || request.source.value_or("") != config_.sdk_product) {
    return;
  }
  switch (request.code) {
    case impl::InstallCtrl::kResume:
      job_->Resume();
      ZLOG("[user-ctrl] resume");
      break;
    case impl::InstallCtrl::kPause:
      job_->Pause();
      ZLOG("[user-ctrl] pause");
      break;
    case impl::InstallCtrl::kStop:
      Exit();
      ZLOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}

bool InstallWrapper::StartJobThread() {
  std::lock_guard lock(exit_mutex_);
  if (job_thread_.joinable()) {
    // One run at a time: an earlier run is joined once it has ended, never overwritten (that
    // would end the process).
    if (!thread_job_->WaitForEnd(std::chrono::milliseconds(0))) {
      ZLOG("job thread not started: the previous run has not ended");
      return false;
    }
    // Returns promptly, since the job has already reported its end.
    job_thread_.join();
  }
  try {
    thread_job_ = job_;
    job_thread_ = std::thread([job = job_] {
      platform::PrepareThreadForFaults();
      job->Run();
    });
    return true;
  } catch (const std::system_error& error) {
    ZLOG("job thread not started: {}", error.what());
    return false;
  }
}

void InstallWrapper::Exit() {
  exit_requested_.exchange(true);
  // Asked before taking the lock, so the job starts to stop even while another call holds the
  // mutex.
  if (job_) job_->Stop();
  std::lock_guard lock(exit_mutex_);
  if (!job_thread_.joinable()) return;
  if (thread_job_->WaitForEnd(kExitWait)) {
    ZLOG("install_task exit, success");
    job_thread_.join();
    return;
  }
  ZLOG("install_task exit, error_code: {}", config_.error_code);
  // An earlier, more specific error is kept; only "none" or "stopped by user" is replaced and
  // reported.
  if (config_.error_code == param::kErrorNone || config_.error_code == param::kErrorStoppedByUser) {
    config_.error_code = param::kErrorJobDidNotEnd;
    report::ReportInstallError();
  }
  job_thread_.detach();
}

void InstallWrapper::CreateLinksAfterInstall() {
  const int32_t desktop = config_.create_desktop_link.value();
  const int32_t start_menu = config_.create_start_menu_link.value();
  // The mark means the desktop link is settled, either refused by the user or created once, so a
  // link deleted later is not brought back. A failed creation leaves it unset, and a later run can
  // try again.
  if (config_.desktop_link_touched && desktop == 0) {
    impl::SetMark(impl::kDesktopLinkMark);
  } else if (!impl::IsMarked(impl::kDesktopLinkMark) && desktop == 1 &&
             impl::CreateShortcut(impl::CreateDesktopLink, impl::kLinkPlaceDesktop)) {
    impl::SetMark(impl::kDesktopLinkMark);
  }
  if (start_menu == 1) impl::CreateShortcut(impl::CreateStartMenuLink, impl::kLinkPlaceStartMenu);
}

void InstallWrapper::PullUpStore() {
  const std::string url = config_.client_pseudo_protocol.value();
  // A configured URL takes precedence over app mode.
  if (!url.empty()) {
    launch_market::LaunchWithPseudoProtocol(url);
  } else if (config_.IsAppMode()) {
    launch_market::LaunchApp();
  } else {
    launch_market::DirectlyLaunchMarket();
  }
}

}  // namespace wrapper
