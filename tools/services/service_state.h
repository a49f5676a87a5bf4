// What the request handlers of both listeners share: the state folder, the chosen ports, the
// configuration file (read anew on every request, so a test can change the answers between two
// requests), request counters for the "fail the first N" knobs, the request log and the stop flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "request_log.h"

namespace services {

class ServiceState {
 public:
  explicit ServiceState(std::string state_dir);

  const std::string& state_dir() const { return state_dir_; }
  std::string FilesDir() const { return state_dir_ + "/files"; }
  void SetPorts(int https_port, int http_port);
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  // A number fixed for the life of this process, for files that change between runs.
  uint64_t run_id() const { return run_id_; }

  // services.json with ${HTTPS_PORT}, ${HTTP_PORT}, ${HTTPS_BASE} and ${HTTP_BASE} replaced in
  // every text. A missing file is an empty object; a file that does not parse gives nothing and
  // `error`, which the handlers answer with status 500 so the mistake shows in the test.
  bool LoadConfig(nlohmann::json* config, std::string* error) const;

  // 1 for the first request counted under `key`, 2 for the second, ...
  int64_t CountRequest(const std::string& key);

  RequestLog& log() { return log_; }

  // Sleeps for `seconds`; returns false early when the server is stopping.
  bool SleepFor(double seconds);
  void RequestStop();
  bool stopping() const { return stopping_; }

 private:
  std::string state_dir_;
  int https_port_ = 0;
  int http_port_ = 0;
  uint64_t run_id_ = 0;
  RequestLog log_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::atomic<bool> stopping_{false};
  std::map<std::string, int64_t> counts_;
};

}  // namespace services
