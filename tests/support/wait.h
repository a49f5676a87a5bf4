// Waiting in tests for what another thread or process brings about: poll the real condition, with
// a bound, instead of sleeping for a time that a loaded machine may not honour.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// True as soon as `condition()` is; false when it still is not after `timeout`.
template <class Condition>
bool WaitUntil(Condition&& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
