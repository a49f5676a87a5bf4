// One run of the engine on its own thread: the file-information request, loading or cutting the
// slices, the transfer loop over libcurl's multi interface, and the finishing step.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "download/file_info.h"
#include "download/options.h"
#include "download/result.h"

namespace kavro {

class SliceManager;
class ProgressHandler;
class SpeedHandler;

enum class RunState : int32_t { kIdle = 0, kDownloading = 1, kPaused = 2 };

class EntryHandler {
 public:
  explicit EntryHandler(std::shared_ptr<const Options> options);
  // Waits for the run's thread.
  ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Starts the run on a new thread; the future gives its result.
  std::shared_future<Result> Start();
  void Stop();
  void Pause();
  void Resume();
  int32_t state() const { return state_.load(); }

 private:
  Result Run();
  Result Download();
  bool RequestFileInfo(FileInfo& info);
  Result TransferLoop();
  Result StartFirstSlices(CURLM* multi);
  // Reads the ended transfers and stops their slices; how many ended.
  int HandleFinished(CURLM* multi);
  void Loop(CURLM* multi, int running);
  // Transfers in the multi handle whose end has not been read yet count here too.
  int AttachedTransfers() const;
  // Starts slices into the free transfer places; whether any start was tried.
  bool StartMoreSlices(CURLM* multi, int& running);
  // Stops every slice and continues with one whole-file slice, for a server that ignores ranges.
  void RestartAsOneStream(CURLM* multi, int& running);
  // Transfers waiting for the speed cap, and letting them go on when it allows.
  bool AnyPaused() const;
  void ResumePaused();

  std::shared_ptr<const Options> options_;
  std::shared_ptr<SliceManager> slice_manager_;
  std::unique_ptr<ProgressHandler> progress_handler_;
  std::unique_ptr<SpeedHandler> speed_handler_;
  ScopedCurl file_info_curl_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<int32_t> state_{0};
  bool one_stream_ = false;
  std::shared_future<Result> future_;
  // The transfer loop's multi handle while it exists, so that `stop` can wake its wait at once.
  std::mutex multi_lock_;
  CURLM* multi_ = nullptr;
};

}  // namespace kavro
