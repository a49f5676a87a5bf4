/*
 * Hands out one process-wide mutex, either held around XOpenDisplay or returned as a lock the
 * caller keeps.
 */
#include "platform/x11_display_linux.h"

#include <X11/Xlib.h>

namespace platform {
namespace {

std::mutex& OpeningLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The mutex is not recursive: a thread already holding the turn must not call this.
Display* OpenXDisplay(const char* name) {
  std::lock_guard<std::mutex> turn(OpeningLock());
  return XOpenDisplay(name);
}

std::unique_lock<std::mutex> TakeXDisplayOpeningTurn() {
  return std::unique_lock<std::mutex>(OpeningLock());
}

}  // namespace platform
