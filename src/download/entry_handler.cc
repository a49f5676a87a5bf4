#include "download/entry_handler.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "download/engine_log.h"
#include "download/progress_handler.h"
#include "download/shares.h"
#include "download/slice_manager.h"
#include "download/speed_handler.h"
#include "download/target_file.h"
#include "platform/win_error.h"

namespace kavro {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIndexInterval = std::chrono::seconds(10);

// The longest wait for socket activity per round: curl's own wish, within 100 ms and 1 s.
long PollWaitMs(CURLM* multi) {
  long timeout = -1;
  curl_multi_timeout(multi, &timeout);
  if (timeout < 1) return 100;
  if (timeout <= 1999) return timeout;
  return 1000;
}

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

EntryHandler::EntryHandler(std::shared_ptr<const Options> options) : options_(std::move(options)) {}

EntryHandler::~EntryHandler() {
  if (future_.valid()) future_.wait();
}

std::shared_future<Result> EntryHandler::Start() {
  // The run's first step happens here, before the thread exists, so that a `stop` right after
  // `start` cannot be undone by the run clearing the flags.
  options_->stop_event->Clear();
  stop_ = false;
  pause_ = false;
  state_ = static_cast<int32_t>(RunState::kDownloading);
  future_ = std::async(std::launch::async, [this] { return Run(); }).share();
  return future_;
}

void EntryHandler::Stop() {
  stop_ = true;
  options_->stop_event->Set();
  state_ = static_cast<int32_t>(RunState::kIdle);
  std::lock_guard lock(multi_lock_);
  if (multi_) curl_multi_wakeup(multi_);
}

void EntryHandler::Pause() {
  int32_t downloading = static_cast<int32_t>(RunState::kDownloading);
  pause_ = true;
  state_.compare_exchange_strong(downloading, static_cast<int32_t>(RunState::kPaused));
}

void EntryHandler::Resume() {
  int32_t paused = static_cast<int32_t>(RunState::kPaused);
  pause_ = false;
  state_.compare_exchange_strong(paused, static_cast<int32_t>(RunState::kDownloading));
}

Result EntryHandler::Run() {
  Result result = Download();
  // A run that `stop` interrupted ends as cancelled, whatever step it was in.
  if (result != Result::SUCCESSED && stop_) result = Result::CANCELED;
  options_->stop_event->Set();
  state_ = static_cast<int32_t>(RunState::kIdle);
  speed_handler_.reset();
  progress_handler_.reset();
  slice_manager_.reset();
  if (options_->result_callback) options_->result_callback(result);
  return result;
}

bool EntryHandler::RequestFileInfo(FileInfo& info) {
  const Options& options = *options_;
  for (int32_t attempt = 0;; ++attempt) {
    info = FileInfo{};
    if (FetchFileInfo(file_info_curl_, options, stop_, info)) return true;
    if (HeadRefused(options, info) && !stop_) {
      EngineLog(options, "HEAD refused (%ld), fetching file size by a ranged GET.\n",
                info.http_code);
      info = FileInfo{};
      if (FetchFileInfo(file_info_curl_, options, stop_, info, FileInfoRequest::kFirstByte)) {
        return true;
      }
    }
    if (attempt >= options.fetch_file_info_retry_times || stop_) break;
    EngineLog(options, "Fetching file size failed, retry...\n");
  }
  EngineLog(options, "Fetch file size failed.\n");
  return false;
}

Result EntryHandler::Download() {
  const Options& options = *options_;
  EngineLog(options, "URL: %s.\n", options.url.c_str());
  EngineLog(options, "Thread number: %d.\n", options.thread_num);
  EngineLog(options, "Disk Cache Size: %ld.\n", static_cast<long>(options.disk_cache_size));
  EngineLog(options, "Target file path: %s.\n", options.target_file_path.c_str());
  EngineLog(options, "Fetching file size...\n");
  FileInfo info;
  if (!RequestFileInfo(info)) return Result::FETCH_FILE_INFO_FAILED;
  EngineLog(options, "File size: %lld.\n", static_cast<long long>(info.content_length));
  if (info.content_length == 0) {
    return CreateFileAtSize(options.target_file_path, 0) ? Result::SUCCESSED
                                                         : Result::CREATE_TARGET_FILE_FAILED;
  }
  EngineLog(options, "Content MD5: %s.\n", info.content_md5.c_str());
  EngineLog(options, "Redirect URL: %s.\n", info.redirect_url.c_str());
  slice_manager_ = std::make_shared<SliceManager>(options_, info.redirect_url);
  slice_manager_->set_validators(info.validators);
  if (slice_manager_->LoadIndex(info.content_length, info.content_md5) != Result::SUCCESSED) {
    slice_manager_->set_file_size(info.content_length);
    slice_manager_->set_content_md5(info.content_md5);
    Result created = slice_manager_->CreateTmpFileAndSlices(info.accept_ranges);
    if (created != Result::SUCCESSED) return created;
  }
  if (slice_manager_->CheckComplete(false) == Result::SUCCESSED) {
    EngineLog(options, "All of slices have been downloaded.\n");
    // The digest is checked here too: these bytes may be the very ones that failed it last time.
    return slice_manager_->Finish(nullptr, true);
  }
  return TransferLoop();
}

Result EntryHandler::StartFirstSlices(CURLM* multi) {
  const Options& options = *options_;
  int64_t incomplete = 0;
  for (const auto& slice : slice_manager_->slices()) {
    if (slice->status() == SliceStatus::kWaiting && !slice->IsComplete()) ++incomplete;
  }
  int64_t k = std::min<int64_t>(options.thread_num, incomplete);
  int64_t cache = k > 0 ? options.disk_cache_size / k : options.disk_cache_size;
  int64_t speed = options.max_speed == -1 ? -1 : k > 0 ? options.max_speed / k : options.max_speed;
  EngineLog(options, "Disk cache per slice: %lld.\n", static_cast<long long>(cache));
  EngineLog(options, "Max speed per slice: %lld.\n", static_cast<long long>(speed));
  int32_t started = 0;
  while (options.thread_num >= 1 && started < options.thread_num) {
    Slice* next = nullptr;
    for (const auto& slice : slice_manager_->slices()) {
      if (slice->status() == SliceStatus::kWaiting) {
        next = slice.get();
        break;
      }
    }
    if (!next) break;
    next->set_status(SliceStatus::kAssigned);
    Result result = next->Start(multi, cache, speed);
    if (result != Result::SUCCESSED) {
      EngineLog(options, "Slice<%d> start downloading failed: %s.\n", next->index(),
                ResultText(result));
      return result;
    }
    EngineLog(options, "Slice<%d> start downloading.\n", next->index());
    ++started;
  }
  if (started == 0) {
    EngineLog(options, "No available slice.\n");
    return Result::UNKNOWN_ERROR;
  }
  return Result::SUCCESSED;
}

Result EntryHandler::TransferLoop() {
  const Options& options = *options_;
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  if (!multi) {
    EngineLog(options, "curl_multi_init failed.\n");
    return Result::INIT_CURL_MULTI_FAILED;
  }
  Result started = StartFirstSlices(multi.get());
  if (started != Result::SUCCESSED) {
    // Slices already added leave the multi handle before it goes.
    for (const auto& slice : slice_manager_->slices()) {
      if (slice->easy()) curl_multi_remove_handle(multi.get(), slice->easy());
    }
    return started;
  }
  if (options.progress_callback) {
    progress_handler_ = std::make_unique<ProgressHandler>(slice_manager_, options.stop_event,
                                                          options.progress_callback);
  }
  if (options.speed_callback) {
    speed_handler_ = std::make_unique<SpeedHandler>(
        slice_manager_, options.stop_event, options.speed_callback, slice_manager_->Downloaded());
  }
  int running = 0;
  curl_multi_perform(multi.get(), &running);
  EngineLog(options, "Start downloading.\n");
  {
    std::lock_guard lock(multi_lock_);
    multi_ = multi.get();
  }
  Loop(multi.get(), running);
  {
    std::lock_guard lock(multi_lock_);
    multi_ = nullptr;
  }
  EngineLog(options, "Downloading end.\n");
  Result result = slice_manager_->Finish(multi.get(), true, stop_);
  multi.reset();
  state_ = static_cast<int32_t>(RunState::kIdle);
  if (result == Result::SUCCESSED) EngineLog(options, "All success!\n");
  return result;
}

void EntryHandler::Loop(CURLM* multi, int running) {
  const Options& options = *options_;
  StopEvent& stop_event = *options.stop_event;
  const long wait_ms = PollWaitMs(multi);
  auto last_save = Clock::now();
  bool skip_found_nothing = false;
  for (;;) {
    while (pause_ && !stop_event.IsSet()) stop_event.WaitFor(std::chrono::milliseconds(50));
    if (stop_event.IsSet()) break;
    if (Clock::now() - last_save >= kIndexInterval) {
      slice_manager_->FlushAll();
      slice_manager_->SaveIndex();
      last_save = Clock::now();
    }
    // A transfer can end inside the perform that follows its start (a reused connection and a
    // fast server deliver a whole slice at once). It then has no socket left to wait on, and
    // waiting would idle the download for the whole poll time before its end is read: read the
    // ends first. Several slices in a row can end like this. A round that skipped the wait and
    // found no end waits the next time, so that a count that never matches cannot spin.
    bool skip_wait = running < AttachedTransfers() && !skip_found_nothing;
    if (!skip_wait) {
      // curl_multi_poll waits on the transfers' sockets and, when a transfer has none yet (a
      // connection being set up, a slice just added), on libcurl's own timer; a fixed sleep
      // there would idle every slice change for up to 100 ms.
      long wait = wait_ms;
      if (RateLimiter* limiter = slice_manager_->limiter(); limiter && AnyPaused()) {
        wait = std::clamp<long>(static_cast<long>(limiter->MillisecondsUntilReady()), 1, wait_ms);
      }
      CURLMcode code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
      if (code != CURLM_OK) {
        EngineLog(options, "curl_multi_fdset failed, code: %ld(%s).\n", static_cast<long>(code),
                  curl_multi_strerror(code));
        break;
      }
      code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM) {
        EngineLog(options, "curl_multi_fdset failed, code: %ld(%s).\n", static_cast<long>(code),
                  curl_multi_strerror(code));
        break;
      }
    }
    bool started = false;
    int ended = 0;
    if (running < options.thread_num) {
      ended = HandleFinished(multi);
      if (slice_manager_->ranges_ignored() && !one_stream_) RestartAsOneStream(multi, running);
      started = StartMoreSlices(multi, running);
    }
    ResumePaused();
    skip_found_nothing = skip_wait && ended == 0;
    if (running <= 0 && !started && !pause_) break;
  }
}

void EntryHandler::RestartAsOneStream(CURLM* multi, int& running) {
  EngineLog(*options_, "Server ignores ranges, downloading the whole file as one stream.\n");
  one_stream_ = true;
  // The other slices' bytes are worthless to a stream that rewrites the file from byte 0.
  for (const auto& slice : slice_manager_->slices()) {
    slice->set_status(SliceStatus::kFailed);
    slice->Stop(multi, 0);
  }
  slice_manager_->UseOneSlice();
  running = 0;
}

bool EntryHandler::AnyPaused() const {
  for (const auto& slice : slice_manager_->slices()) {
    if (slice->paused()) return true;
  }
  return false;
}

void EntryHandler::ResumePaused() {
  RateLimiter* limiter = slice_manager_->limiter();
  if (!limiter) return;
  for (const auto& slice : slice_manager_->slices()) {
    if (slice->paused() && limiter->Ready()) slice->Unpause();
  }
}

int EntryHandler::AttachedTransfers() const {
  int attached = 0;
  for (const auto& slice : slice_manager_->slices()) attached += slice->easy() != nullptr;
  return attached;
}

bool EntryHandler::StartMoreSlices(CURLM* multi, int& running) {
  const Options& options = *options_;
  // Every free place is filled at once: several slices often finish in the same round. The
  // shares are cut for the number of transfers that will run, and the running slices' shares
  // are left alone, so cache and cap never add up to more than their totals.
  int64_t startable = 0;
  int64_t cache_in_use = 0;
  int64_t speed_in_use = 0;
  for (const auto& slice : slice_manager_->slices()) {
    SliceStatus status = slice->status();
    startable += status == SliceStatus::kWaiting || status == SliceStatus::kEndedAtUnknownEnd ||
                 (status == SliceStatus::kFailed && slice->failures() < options.slice_retry_times);
    if (slice->easy()) {
      cache_in_use += slice->cache_size();
      speed_in_use += slice->speed_cap();
    }
  }
  int64_t transfers = std::min<int64_t>(options.thread_num, running + startable);
  int active = running;
  bool started_any = false;
  while (active < options.thread_num) {
    Slice* next = slice_manager_->PickNextSlice();
    if (!next) break;
    int64_t cache = ShareOf(options.disk_cache_size, cache_in_use, transfers);
    int64_t speed = options.max_speed;
    if (options.max_speed > 0)
      speed = std::max<int64_t>(1, ShareOf(speed, speed_in_use, transfers));
    Result result = next->Start(multi, cache, speed);
    if (result != Result::SUCCESSED) {
      // A slice that cannot even start counts as failed, so that it is not picked forever.
      next->set_status(SliceStatus::kFailed);
      next->CountFailure();
      EngineLog(options, "Slice<%d> start downloading failed: %s.\n", next->index(),
                ResultText(result));
      started_any = true;  // look again in the next round, as if a transfer were running
      continue;
    }
    EngineLog(options, "Slice<%d> start downloading.\n", next->index());
    cache_in_use += next->cache_size();
    speed_in_use += std::max<int64_t>(0, speed);
    ++active;
    started_any = true;
  }
  if (active > running) curl_multi_perform(multi, &running);
  return started_any;
}

int EntryHandler::HandleFinished(CURLM* multi) {
  const Options& options = *options_;
  int ended = 0;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    Slice* slice = nullptr;
    for (const auto& candidate : slice_manager_->slices()) {
      if (candidate->easy() == easy) slice = candidate.get();
    }
    if (!slice) continue;
    if (code != CURLE_OK) {
      slice->set_status(SliceStatus::kFailed);
      slice->CountFailure();
      EngineLog(options, "Slice<%d> download failed %ld(%s).\n", slice->index(),
                static_cast<long>(code), curl_easy_strerror(code));
    } else if (!slice->ResponseAccepted()) {
      slice->set_status(SliceStatus::kFailed);
      slice->CountFailure();
    } else if (slice->end() >= 0) {
      if (slice->IsComplete()) {
        slice->set_status(SliceStatus::kComplete);
      } else {
        slice->set_status(SliceStatus::kFailed);
        slice->CountFailure();
      }
    } else {
      slice->set_status(SliceStatus::kEndedAtUnknownEnd);
    }
    // A refused body ends the transfer with a write error, so this is looked at on both paths.
    if (slice->RangesIgnored()) slice_manager_->set_ranges_ignored();
    slice->Stop(multi, options.slice_reset_policy);
    ++ended;
  }
  return ended;
}

}  // namespace kavro
