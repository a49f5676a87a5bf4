// The upload pipeline: a main thread that owns the pending and in-flight lists and the queue
// database, and a pool of workers that run the attempts and post their outcome back. Requests come
// in through a mutex-guarded list; nothing but the main thread touches the database.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmark/request_storage.h"
#include "velmark/velmark_config.h"
#include "velmark/velmark_request.h"

namespace velmark {

// N threads running tasks in FIFO order.
class WorkerPool {
 public:
  void Start(size_t threads);
  void Submit(std::function<void()> task);
  void Stop();
  size_t size() const { return threads_.size(); }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// How many uploads run at once: the hardware threads, but 2 below 3.
size_t WorkerCount(unsigned hardware_threads);

class TransportMgr {
 public:
  static TransportMgr& Get();

  // Starts the main thread and the pool; returns once the database step is done.
  void Init(const VelmarkConfig& config);
  void Handoff(std::shared_ptr<VelmarkRequest> request);
  // Waits up to stop_wait_ms for the queues to drain, then ends the threads. Once.
  void Stop();

  bool running() const { return running_; }
  bool has_storage() const { return storage_ != nullptr; }
  // Counters for tests and the benchmark.
  uint64_t succeeded() const { return succeeded_; }
  uint64_t failed_attempts() const { return failed_attempts_; }

 private:
  void MainLoop();
  void MoveIncoming(int running_flag);
  void LoadWhenDue();
  void Submit(std::shared_ptr<VelmarkRequest> request);
  void Run(std::shared_ptr<VelmarkRequest> request);
  void Post(std::function<void()> task);
  void WakeMain();
  void OnSuccess(const std::shared_ptr<VelmarkRequest>& request);
  void OnFailure(const std::shared_ptr<VelmarkRequest>& request);
  void RemoveInFlight(const std::shared_ptr<VelmarkRequest>& request);

  VelmarkConfig config_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_called_{false};
  std::mutex drained_lock_;
  std::condition_variable drained_signal_;
  bool drained_ = false;
  std::thread main_;
  std::mutex stop_lock_;

  std::mutex incoming_lock_;
  std::vector<std::shared_ptr<VelmarkRequest>> incoming_;
  std::mutex posted_lock_;
  std::vector<std::function<void()>> posted_;
  std::mutex sleep_lock_;
  std::condition_variable sleep_wake_;

  std::deque<std::shared_ptr<VelmarkRequest>> pending_;
  std::vector<std::shared_ptr<VelmarkRequest>> in_flight_;
  std::unique_ptr<RequestStorage> storage_;
  bool load_clock_set_ = false;
  std::chrono::steady_clock::time_point last_load_;

  WorkerPool pool_;
  size_t workers_ = 2;
  std::atomic<uint64_t> succeeded_{0};
  std::atomic<uint64_t> failed_attempts_{0};
};

}  // namespace velmark
