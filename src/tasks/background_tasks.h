// Threads of the installer that read what the process's exit destroys (settings, the registry,
// the product's places) and may outlive the window that started them: shutdown waits for them,
// bounded, and none starts after it began.
#pragma once

#include <chrono>
#include <functional>

namespace tool {

// Runs `work` on a thread of its own; false, and nothing runs, once shutdown has begun.
bool RunTracked(std::function<void()> work);
// Waits up to `limit` for the tasks running now; true when none is left.
bool WaitForTrackedTasks(std::chrono::milliseconds limit);
// Sleeps for `delay` unless shutdown begins first; true when it did (the task should end).
bool SleepUnlessStopping(std::chrono::milliseconds delay);
// No task starts from now on; waits up to `limit` for the running ones. True when none is left.
bool StopTrackedTasks(std::chrono::milliseconds limit);

}  // namespace tool
