/*
 * Each request is copied into requests_ under lock_ on a thread of the HTTP library, and then the
 * test's answer_ runs with its index. The constructor binds before it starts the listening thread,
 * so port_ is already known when that thread begins to accept.
 */
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/text.h"

namespace testing_support {

LoopbackServer::LoopbackServer(Answer answer, const TlsIdentity* tls)
    : tls_(tls != nullptr), answer_(std::move(answer)) {
  if (tls)
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record{request.method, request.path, {}, request.body, request.files};
    for (const auto& [name, value] : request.headers) {
      record.headers.emplace(platform::AsciiLower(name), value);
    }
    int index = 0;
    {
      // Index and append share one lock, so index i always matches requests_[i]. answer_ runs
      // after the release because it may call Requests or WaitForShutdown, which take the same
      // lock.
      std::lock_guard<std::mutex> lock(lock_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(std::move(record));
    }
    answer_(index, request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  EXPECT_GT(port_, 0);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 * 5 ms = 2.5 s, plus scheduling delays, for the listener to run.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  // Waiting handlers are woken before the join, which would otherwise hang on them.
  stopping_signal_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

int LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(requests_.size());
}

void LoopbackServer::WaitForShutdown() {
  std::unique_lock<std::mutex> lock(lock_);
  stopping_signal_.wait(lock, [this] { return stopping_; });
}

}  // namespace testing_support
