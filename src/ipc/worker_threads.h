// Detached threads that run the endpoint's handlers, responders and queries, kept for reuse.
//
// Each task runs at once on a thread of its own, concurrently with everything else, as on a
// thread started for it; but a thread that has finished a task waits a while for the next one
// instead of ending. A woken waiter is scheduled at once where a new thread on a busy machine
// waits its turn, and its start and end (stack set-up, the unmapping that interrupts every
// processor) are paid once instead of twice per message. Idle threads end after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ipc {

class WorkerThreads {
 public:
  // The process's set (a forked child gets a set of its own: it has none of the parent's threads).
  static WorkerThreads& Get();

  // Runs `task` on an idle thread, or on a new detached one when none is idle.
  void Run(std::function<void()> task);

 private:
  WorkerThreads() = default;
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;  // threads waiting for a task
};

}  // namespace ipc
