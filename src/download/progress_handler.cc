/*
 * A thread waits on the stop event in 500 ms steps and calls back after each wait, so the stop
 * itself still brings one last report.
 */
#include "download/progress_handler.h"

#include "download/slice_manager.h"

namespace kavro {

ProgressHandler::ProgressHandler(std::shared_ptr<const SliceManager> manager,
                                 std::shared_ptr<StopEvent> stop, ProgressCallback callback)
    : manager_(std::move(manager)), stop_(std::move(stop)), callback_(std::move(callback)) {
  // Started last, when the members that `Run` reads are initialized.
  thread_ = std::thread([this] { Run(); });
}

ProgressHandler::~ProgressHandler() {
  stop_->Set();
  if (thread_.joinable()) thread_.join();
}

void ProgressHandler::Run() {
  for (;;) {
    bool stopped = stop_->WaitFor(std::chrono::milliseconds(500));
    callback_(manager_->file_size(), manager_->Downloaded());
    if (stopped) return;
  }
}

}  // namespace kavro
