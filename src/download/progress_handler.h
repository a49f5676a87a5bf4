// Reports the download's progress every 500 ms on a thread of its own until the stop event is set.
// It reads only the slices' atomic counters, never their locks.
#pragma once

#include <memory>
#include <thread>

#include "download/options.h"

namespace kavro {

class SliceManager;

class ProgressHandler {
 public:
  ProgressHandler(std::shared_ptr<const SliceManager> manager, std::shared_ptr<StopEvent> stop,
                  ProgressCallback callback);
  ~ProgressHandler();  // waits for the thread, which ends once the stop event is set
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  void Run();

  std::shared_ptr<const SliceManager> manager_;
  std::shared_ptr<StopEvent> stop_;
  ProgressCallback callback_;
  std::thread thread_;
};

}  // namespace kavro
