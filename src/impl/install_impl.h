// The install job's base: its job state (the last step reached), its control state (run, pause,
// stop), the end signal the front end waits on, the component list and the weak link to the front
// end that receives its statuses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "impl/install_notify.h"
#include "impl/install_status.h"
#include "requests/client_update_info.h"

namespace impl {

enum ControlState : int32_t { kControlRun = 0, kControlPause = 1, kControlStop = 2 };

class InstallImpl {
 public:
  explicit InstallImpl(std::weak_ptr<IInstallNotify> notify);
  virtual ~InstallImpl();
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // Runs the stages on the calling (job) thread: 0 when the job finished, else the error code.
  virtual int Run() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  int32_t job_state() const { return job_state_.load(); }
  // The components of the job's list; read after the download stage (its statuses order it).
  size_t ComponentCount() const { return components_.size(); }
  int32_t control_state() const;
  // Waits at most `timeout` for the job to reach 8, 100 or 101; true when it did.
  bool WaitForEnd(std::chrono::milliseconds timeout);

 protected:
  void SetJobState(int32_t state) { job_state_ = state; }
  // A final state (8 or 100), set under the end lock with the end signal broadcast.
  void SetEndState(int32_t state);
  // Hands a status to the front end while it exists.
  void NotifyStatus(const InstallStatus& status);

  std::atomic<int32_t> job_state_{0};
  mutable std::mutex control_mutex_;
  std::condition_variable control_signal_;
  int32_t control_state_ = kControlRun;
  std::mutex end_mutex_;
  std::condition_variable end_signal_;
  std::vector<data::Component> components_;
  std::weak_ptr<IInstallNotify> notify_;
  std::string unzip_tool_path_;
};

// Now as 100-nanosecond ticks of a clock that never goes back.
int64_t NowTicks();

}  // namespace impl
