/*
 * Wakes about once a second on its own thread and passes the growth of the manager's byte total to
 * the callback.
 */
#include "download/speed_handler.h"

#include "download/slice_manager.h"

namespace kavro {

SpeedHandler::SpeedHandler(std::shared_ptr<const SliceManager> manager,
                           std::shared_ptr<StopEvent> stop, SpeedCallback callback,
                           int64_t already_downloaded)
    : manager_(std::move(manager)),
      stop_(std::move(stop)),
      callback_(std::move(callback)),
      last_(already_downloaded) {
  thread_ = std::thread([this] { Run(); });
}

SpeedHandler::~SpeedHandler() {
  // Must come before the join, which would otherwise wait for a loop that nothing ends.
  stop_->Set();
  if (thread_.joinable()) thread_.join();
}

void SpeedHandler::Run() {
  while (!stop_->WaitFor(std::chrono::milliseconds(1000))) {
    int64_t now = manager_->Downloaded();
    if (now < last_) continue;
    callback_(now - last_);
    last_ = now;
  }
}

}  // namespace kavro
