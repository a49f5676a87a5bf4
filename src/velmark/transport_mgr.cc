/*
 * Carries requests from the reporting threads to the upload workers and brings the outcomes back.
 * Handoff fills a locked list; the main loop records each entry if there is storage, queues it as
 * pending and submits it while a worker slot is free. Run makes the attempt on a worker and posts
 * OnSuccess or OnFailure, which the main loop then calls, so the pending and in-flight lists need
 * no lock. Stop first lets the loop drain, then ends the loop and the pool, in that order.
 */
#include "velmark/transport_mgr.h"

#include <algorithm>

#include "velmark/request_package.h"
#include "velmark/service_settings.h"
#include "velmark/velmark_log.h"

namespace velmark {

void WorkerPool::Start(size_t threads) {
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      while (true) {
        std::function<void()> task;
        {
          std::unique_lock<std::mutex> guard(lock_);
          wake_.wait(guard, [this] { return stop_ || !tasks_.empty(); });
          // A stop goes before queued work: tasks still waiting are dropped, while one already
          // running finishes before Stop can join its thread.
          if (stop_) return;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        // Run outside the lock, so other workers can take tasks during a long upload.
        task();
      }
    });
  }
}

void WorkerPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

size_t WorkerCount(unsigned hardware_threads) {
  // hardware_concurrency may return 0 when the number is unknown, which also gives 2.
  return hardware_threads < 3 ? 2 : hardware_threads;
}

TransportMgr& TransportMgr::Get() {
  // Never destroyed: the stop at process exit runs from an exit handler.
  static TransportMgr* manager = new TransportMgr;
  return *manager;
}

void TransportMgr::Init(const VelmarkConfig& config) {
  if (started_.exchange(true)) return;
  config_ = config;
  workers_ = WorkerCount(std::thread::hardware_concurrency());
  // Set before the main thread starts: a loop that found it false would take the stopping branch,
  // see empty queues and end at once.
  running_ = true;
  pool_.Start(workers_);
  main_ = std::thread([this] { MainLoop(); });
  while (!initialised_) std::this_thread::yield();
}

void TransportMgr::Handoff(std::shared_ptr<VelmarkRequest> request) {
  {
    // Held over both the check and the push, so the main thread's last look comes either before
    // the check or after the push. stop_lock_ is taken before incoming_lock_ here and in MainLoop.
    std::lock_guard<std::mutex> stop_guard(stop_lock_);
    if (stopped_) {
      // The main thread has taken its last look at the list: keep the event for the next run.
      if (storage_) storage_->RecordRequest(*request, 0);
      return;
    }
    std::lock_guard<std::mutex> guard(incoming_lock_);
    incoming_.push_back(std::move(request));
  }
  WakeMain();
}

void TransportMgr::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(posted_lock_);
    posted_.push_back(std::move(task));
  }
  WakeMain();
}

// Taking the sleep lock orders the wake after the main thread's check or inside its wait, so a
// wake is never lost between the two.
void TransportMgr::WakeMain() {
  { std::lock_guard<std::mutex> guard(sleep_lock_); }
  sleep_wake_.notify_one();
}

void TransportMgr::MainLoop() {
  if (config_.use_storage) {
    storage_ = std::make_unique<RequestStorage>();
    if (!storage_->Init(config_.db_path, config_)) {
      VLOG_ERROR("Storage init failed");
      storage_.reset();
    }
  }
  initialised_ = true;
  while (!stop_requested_) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> guard(posted_lock_);
      tasks.swap(posted_);
    }
    bool incoming = false;
    {
      std::lock_guard<std::mutex> guard(incoming_lock_);
      incoming = !incoming_.empty();
    }
    bool batch = storage_ && (!tasks.empty() || (running_ && incoming));
    if (batch) storage_->BeginBatch();
    for (auto& task : tasks) task();
    if (running_) MoveIncoming(1);
    if (batch) storage_->EndBatch();
    if (running_) LoadWhenDue();
    // Outcomes ran above, so a slot freed in this pass is filled at once: with 4 workers and 3 in
    // flight, one request starts.
    while (!pending_.empty() && in_flight_.size() < workers_) {
      auto request = pending_.front();
      pending_.pop_front();
      in_flight_.push_back(request);
      Submit(request);
    }
    if (running_) {
      // Woken early by a hand-off or a worker's outcome, as an alertable sleep is.
      std::unique_lock<std::mutex> guard(sleep_lock_);
      // Post and Handoff release their list locks before WakeMain takes sleep_lock_, so the
      // nesting here meets no opposite order. The 300 ms limit also keeps LoadWhenDue being called
      // while nothing arrives.
      sleep_wake_.wait_for(guard, std::chrono::milliseconds(300), [this] {
        std::lock_guard<std::mutex> posted(posted_lock_);
        std::lock_guard<std::mutex> incoming(incoming_lock_);
        return !posted_.empty() || !incoming_.empty() || !running_;
      });
    } else {
      MoveIncoming(1);
      // A request being retried stays in in_flight_, so the drain waits for its last attempt too.
      if (pending_.empty() && in_flight_.empty()) {
        {
          std::lock_guard<std::mutex> guard(drained_lock_);
          drained_ = true;
        }
        drained_signal_.notify_all();
        break;
      }
      std::unique_lock<std::mutex> guard(sleep_lock_);
      sleep_wake_.wait_for(guard, std::chrono::milliseconds(10));
    }
  }
  // Marked stopped before the last look at the incoming list, under the lock that hand-offs check
  // it under: a later hand-off records its event itself instead of leaving it in a list that
  // nobody reads any more (the pool may take a while yet to stop). The same lock keeps that
  // hand-off's database write apart from these.
  std::lock_guard<std::mutex> stop_guard(stop_lock_);
  stopped_ = true;
  std::vector<std::shared_ptr<VelmarkRequest>> left;
  {
    std::lock_guard<std::mutex> guard(incoming_lock_);
    left.swap(incoming_);
  }
  if (storage_)
    for (auto& request : left) storage_->RecordRequest(*request, 0);
}

void TransportMgr::MoveIncoming(int running_flag) {
  std::vector<std::shared_ptr<VelmarkRequest>> taken;
  {
    std::lock_guard<std::mutex> guard(incoming_lock_);
    // Swapped out so that hand-offs don't wait on the database writes below.
    taken.swap(incoming_);
  }
  for (auto& request : taken) {
    if (storage_) storage_->RecordRequest(*request, running_flag);
    pending_.push_back(std::move(request));
  }
}

void TransportMgr::LoadWhenDue() {
  if (!storage_) return;
  auto now = std::chrono::steady_clock::now();
  // The first call only starts the clock, so stored requests are loaded no sooner than 5 s later.
  if (!load_clock_set_) {
    load_clock_set_ = true;
    last_load_ = now;
    return;
  }
  if (now - last_load_ < std::chrono::seconds(5)) return;
  // Reset before the capacity test, so a busy pass uses up its turn: with all workers taken at 5
  // s, the next look comes at about 10 s.
  last_load_ = now;
  if (pending_.size() + in_flight_.size() >= workers_) return;
  for (auto& request : storage_->LoadPendingRequests()) pending_.push_back(std::move(request));
}

void TransportMgr::Submit(std::shared_ptr<VelmarkRequest> request) {
  pool_.Submit([this, request] { Run(request); });
}

void TransportMgr::Run(std::shared_ptr<VelmarkRequest> request) {
  ++request->report_count;
  if (request->body.empty()) {
    LogRequest("Run_Request: [valid]", *request);
    Post([this, request] { OnFailure(request); });
    return;
  }
  LogRequest("Run_Request", *request);
  ServiceSettings settings = CurrentServiceSettings();
  std::string response;
  if (!request->uploader->Upload(settings.host, settings.port, request->body, response)) {
    LogRequest("DoRequest_Failed", *request);
    Post([this, request] { OnFailure(request); });
    return;
  }
  // Only a decoded code of -1 fails the attempt; an empty or undecodable answer counts as
  // delivered.
  bool passed = true;
  if (response.empty()) {
    LogRequest("Reponse_Empty_As_Success", *request);
  } else if (auto code = DecodeAnswer(response, CurrentTransportKey())) {
    passed = *code != -1;
  } else {
    LogRequest("Reponse_Parse_Failed_As_Success", *request);
  }
  if (passed) {
    Post([this, request] { OnSuccess(request); });
  } else {
    Post([this, request] { OnFailure(request); });
  }
}

void TransportMgr::RemoveInFlight(const std::shared_ptr<VelmarkRequest>& request) {
  in_flight_.erase(std::remove(in_flight_.begin(), in_flight_.end(), request), in_flight_.end());
}

void TransportMgr::OnSuccess(const std::shared_ptr<VelmarkRequest>& request) {
  if (storage_) storage_->DeleteRequest(request->row_id);
  RemoveInFlight(request);
  ++succeeded_;
  LogRequest("Request_Succeed", *request);
}

void TransportMgr::OnFailure(const std::shared_ptr<VelmarkRequest>& request) {
  ++failed_attempts_;
  request->params["report_count"] = std::to_string(request->report_count);
  request->Repackage();
  // Logged before a retry is submitted: from then on a worker owns the request.
  LogRequest("Request_Failed", *request);
  // A request starting at 0 gets three attempts: counts 1 and 2 are submitted again straight away,
  // keeping their in-flight slot, and 3 gives the slot up.
  if (request->report_count < 3) {
    if (storage_) storage_->UpdateRequest(*request);
    Submit(request);
  } else {
    RemoveInFlight(request);
    if (storage_) storage_->UpdateFailedRequest(*request);
  }
}

void TransportMgr::Stop() {
  // A call before Init returns on started_ and leaves stop_called_ unset, so a later Stop still
  // works.
  if (!started_ || stop_called_.exchange(true)) return;
  running_ = false;
  WakeMain();
  {
    std::unique_lock<std::mutex> guard(drained_lock_);
    drained_signal_.wait_for(guard, std::chrono::milliseconds(config_.stop_wait_ms),
                             [this] { return drained_; });
  }
  stop_requested_ = true;
  WakeMain();
  // Joined before the pool stops, because the main loop is what submits to it.
  if (main_.joinable()) main_.join();
  pool_.Stop();
}

}  // namespace velmark
