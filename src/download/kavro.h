// The download engine: fetches one file over HTTP(S) in parallel byte ranges into a temporary
// file beside the target, records its progress in an index file so that an interrupted download
// resumes, checks the result and renames it into place. Paths are Windows paths of the machine.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "download/options.h"
#include "download/result.h"

namespace kavro {

class EntryHandler;

class Kavro {
 public:
  Kavro();
  // Waits for a running download's thread (stop it first to make that quick).
  ~Kavro();
  Kavro(const Kavro&) = delete;
  Kavro& operator=(const Kavro&) = delete;

  // Settings for the next `start`; a running download keeps the ones it started with.
  Options& options() { return options_; }

  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultCallback result_callback = {},
                                   ProgressCallback progress_callback = {},
                                   SpeedCallback speed_callback = {});
  void stop();
  void pause();
  void resume();
  // 0 idle, 1 downloading, 2 paused.
  int32_t state() const;

 private:
  std::shared_ptr<EntryHandler> handler() const;

  Options options_;
  std::mutex start_mutex_;  // one start at a time
  mutable std::mutex handler_mutex_;
  std::shared_ptr<EntryHandler> handler_;
};

// The absolute form of a target path, or nothing when its file name is empty or holds a
// character that Windows file names cannot have.
std::optional<std::string> CheckTargetPath(const std::string& path);

}  // namespace kavro
