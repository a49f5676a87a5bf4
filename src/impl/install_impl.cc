/*
 * Carries the job's final state to waiting threads and its statuses to a front end that may
 * already be gone.
 */
#include "impl/install_impl.h"

#include "impl/component_install.h"
#include "platform/win_path.h"

namespace impl {

InstallImpl::InstallImpl(std::weak_ptr<IInstallNotify> notify)
    : notify_(std::move(notify)),
      unzip_tool_path_(platform::JoinPath(InstallResourcesFolder(), "7za.dll")) {}

InstallImpl::~InstallImpl() = default;

int32_t InstallImpl::control_state() const {
  std::lock_guard lock(control_mutex_);
  return control_state_;
}

bool InstallImpl::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(end_mutex_);
  return end_signal_.wait_for(lock, timeout, [this] {
    int32_t state = job_state_.load();
    return state == kJobFinished || state == kJobFailed || state == kJobStopped;
  });
}

void InstallImpl::SetEndState(int32_t state) {
  {
    // Without this lock the state could change between a waiter's check and its sleep, and the
    // broadcast would be lost.
    std::lock_guard lock(end_mutex_);
    job_state_ = state;
  }
  end_signal_.notify_all();
}

void InstallImpl::NotifyStatus(const InstallStatus& status) {
  // The locked pointer keeps the front end alive during the call.
  if (auto notify = notify_.lock()) notify->NotifyInstallStatus(status);
}

// Only differences mean anything, as the clock's start is arbitrary; 1 ms is 10,000 ticks.
int64_t NowTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace impl
