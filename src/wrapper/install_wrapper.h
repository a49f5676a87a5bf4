// The base of every front end: owns the install job and its thread, obeys the store's pause,
// resume and stop requests, stops the job on exit, and after a successful install creates the
// shortcuts and starts the store.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "global_config/global_config.h"
#include "impl/install_impl.h"
#include "impl/install_notify.h"

namespace wrapper {

class InstallWrapper : public impl::IInstallNotify {
 public:
  explicit InstallWrapper(param::GlobalConfig& config);
  // Runs after Exit has joined or detached the job thread.
  ~InstallWrapper() override;

  // The job is shared with its thread, so a thread detached by Exit keeps it alive to its end.
  void SetJob(std::shared_ptr<impl::InstallImpl> job) { job_ = std::move(job); }

  void OnUserInstallCtrl(const impl::InstallCtrl& request) override;
  // Runs the front end to its end on the calling thread.
  virtual void Exec() = 0;
  // Stops the job and ends its thread (joined when it ends within 3 s, else detached with error
  // 103). Any thread but the job thread; later calls wait for the first one and find no thread.
  virtual void Exit();

  void CreateLinksAfterInstall();
  void PullUpStore();

 protected:
  // False when the thread could not be created.
  bool StartJobThread();

  param::GlobalConfig& config_;
  std::atomic<bool> exit_requested_{false};
  std::shared_ptr<impl::InstallImpl> job_;

 private:
  std::mutex exit_mutex_;
  std::thread job_thread_;
  std::shared_ptr<impl::InstallImpl> thread_job_;  // the job that job_thread_ runs
};

}  // namespace wrapper
