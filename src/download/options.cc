/*
 * A flag that stays set: `Set` wakes every waiter and makes later waits return at once, until
 * `Clear` lets them block again.
 */
#include "download/options.h"

namespace kavro {

void StopEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void StopEvent::Clear() {
  {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  cv_.notify_all();
}

bool StopEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace kavro
