// An HTTP server on 127.0.0.1 for the request tests, HTTPS when given a TLS identity: it records
// what arrives and answers with the test's handler. Stops (and releases any handler still waiting)
// when destroyed.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_tls.h"

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  httplib::MultipartFormDataMap files;

  bool HasHeader(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// Answers request number `index` (0-based, counted over the whole server).
using Answer = std::function<void(int index, const httplib::Request&, httplib::Response&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Answer answer, const TlsIdentity* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string Url(const std::string& path) const { return Base() + path; }
  std::vector<RecordedRequest> Requests() const;
  int RequestCount() const;

  // For handlers that must not answer: blocks until the server is being destroyed.
  void WaitForShutdown();

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  Answer answer_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable stopping_signal_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
