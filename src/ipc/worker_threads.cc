#include "ipc/worker_threads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/crash_hooks.h"
#include "platform/process.h"

namespace ipc {
namespace {

constexpr auto kIdleEnd = std::chrono::seconds(30);

}  // namespace

WorkerThreads& WorkerThreads::Get() {
  // Never destroyed: idle threads wait on it until the process ends.
  static std::atomic<WorkerThreads*> threads{nullptr};
  static std::atomic<uint32_t> owner{0};
  static std::mutex made;
  uint32_t pid = platform::CurrentProcessId();
  if (owner.load() == pid) return *threads.load();
  std::lock_guard lock(made);
  if (owner.load() != pid) {
    threads.store(new WorkerThreads());  // a parent's set stays behind in a child, unused
    owner.store(pid);
  }
  return *threads.load();
}

void WorkerThreads::Run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // A task queued beyond the idle threads (those woken but not yet running count as idle) gets
  // a thread of its own, so no task waits for another to finish.
  if (tasks_.size() > idle_) {
    std::thread(&WorkerThreads::Work, this).detach();
  } else {
    wake_.notify_one();
  }
}

void WorkerThreads::Work() {
  platform::PrepareThreadForFaults();
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = !tasks_.empty() || wake_.wait_for(lock, kIdleEnd, [&] { return !tasks_.empty(); });
    --idle_;
    if (!got) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the thread waits again
    lock.lock();
  }
}

}  // namespace ipc
