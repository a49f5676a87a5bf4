#include "stop_request.h"

#include <chrono>
#include <cstdint>

#include "platform/stop_request.h"

namespace services {

void WaitForStop(double max_seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(max_seconds * 1000));
  while (!platform::WaitForStopRequest(std::chrono::milliseconds(200)) && !StarterGone()) {
    if (max_seconds > 0 && std::chrono::steady_clock::now() >= deadline) return;
  }
}

}  // namespace services
