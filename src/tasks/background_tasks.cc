/*
 * Counts detached threads in one process-wide tracker so that shutdown can wait for them. The
 * mutex guards both the count and the stop flag, and one condition variable announces changes to
 * either, so waiters recheck their own predicate. Once set, the flag is not cleared.
 */
#include "tasks/background_tasks.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/crash_hooks.h"

namespace tool {
namespace {

struct Tracker {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool stopping = false;
};

Tracker& Tasks() {
  static Tracker* tracker = new Tracker();  // never destroyed: a late thread may still use it
  return *tracker;
}

}  // namespace

bool RunTracked(std::function<void()> work) {
  Tracker& t = Tasks();
  {
    std::lock_guard lock(t.mutex);
    if (t.stopping) return false;
    // Counted before the thread exists, so a wait that begins right after RunTracked returns
    // already sees this task.
    ++t.running;
  }
  std::thread([work = std::move(work), &t] {
    platform::PrepareThreadForFaults();
    work();
    std::lock_guard lock(t.mutex);
    --t.running;
    t.changed.notify_all();
  }).detach();
  return true;
}

bool WaitForTrackedTasks(std::chrono::milliseconds limit) {
  Tracker& t = Tasks();
  std::unique_lock lock(t.mutex);
  return t.changed.wait_for(lock, limit, [&t] { return t.running == 0; });
}

bool SleepUnlessStopping(std::chrono::milliseconds delay) {
  Tracker& t = Tasks();
  std::unique_lock lock(t.mutex);
  return t.changed.wait_for(lock, delay, [&t] { return t.stopping; });
}

bool StopTrackedTasks(std::chrono::milliseconds limit) {
  {
    // The lock must be released before WaitForTrackedTasks, which takes the same non-recursive
    // mutex.
    std::lock_guard lock(Tasks().mutex);
    Tasks().stopping = true;
  }
  Tasks().changed.notify_all();
  return WaitForTrackedTasks(limit);
}

}  // namespace tool
