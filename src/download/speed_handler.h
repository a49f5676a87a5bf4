// Reports the bytes received in each second on a thread of its own until the stop event is set.
// When the total went down (a slice lost its progress) that second is not reported and the
// reference point stays, so a reset never shows as a negative speed.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "download/options.h"

namespace kavro {

class SliceManager;

class SpeedHandler {
 public:
  SpeedHandler(std::shared_ptr<const SliceManager> manager, std::shared_ptr<StopEvent> stop,
               SpeedCallback callback, int64_t already_downloaded);
  ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  void Run();

  std::shared_ptr<const SliceManager> manager_;
  std::shared_ptr<StopEvent> stop_;
  SpeedCallback callback_;
  int64_t last_;
  std::thread thread_;
};

}  // namespace kavro
