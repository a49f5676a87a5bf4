// Settings, callbacks and run-control objects of the download engine. A run works on its own copy,
// so changing the options while a download runs affects only the next one; the stop event is
// shared between the copies so that `stop` reaches the running copy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "download/result.h"

namespace kavro {

// A flag with a condition variable: set when a run must end; the handler threads wait on it.
class StopEvent {
 public:
  void Set();
  void Clear();
  bool IsSet() const;
  // Waits until the flag is set or the time passes; returns whether the flag is set.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = true;
};

using ResultCallback = std::function<void(Result)>;
using ProgressCallback = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedCallback = std::function<void(int64_t bytes)>;
using LogCallback = std::function<void(const std::string& text)>;

struct Options {
  bool check_redirect_url = true;
  bool use_content_md5 = false;
  bool fetch_file_info_by_head = true;
  int32_t thread_num = 1;
  int32_t disk_cache_size = 20971520;
  int32_t max_speed = -1;
  int32_t min_speed = -1;
  int32_t min_speed_duration = 0;
  int32_t index_expire_seconds = -1;
  int32_t fetch_file_info_retry_times = 1;
  int32_t network_conn_timeout = 3000;
  // Bounds of the file-information request besides its connect time-out, so that a server that
  // accepts and never answers cannot hold a run for ever: a low-speed abort (below
  // file_info_low_speed_limit bytes per second for file_info_low_speed_time seconds; 0 off) and
  // a total time in milliseconds (0 none).
  int32_t file_info_low_speed_limit = 1;
  int32_t file_info_low_speed_time = 60;
  int32_t file_info_timeout = 120000;
  int32_t slice_retry_times = 3;
  int32_t slice_policy = 0;
  int64_t slice_policy_value = 0;
  int32_t hash_policy = 0;
  int32_t hash_type = 0;
  std::string hash;
  ResultCallback result_callback;
  ProgressCallback progress_callback;
  SpeedCallback speed_callback;
  LogCallback log_callback;
  std::shared_ptr<StopEvent> stop_event = std::make_shared<StopEvent>();
  std::string url;
  std::string target_file_path;
  std::map<std::string, std::string> headers;
  std::string proxy;
  // Host path of PEM certificates trusted besides the system's; empty for none.
  std::string extra_ca_file;
  int32_t slice_reset_policy = 0;
};

}  // namespace kavro
