// A collection service for the tests on 127.0.0.1: reads each upload to its end, decodes it with
// the test's own decoder and answers as told. Stops with the object.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"
#include "test_keys.h"

namespace velmark_test {

class TestCollector {
 public:
  // kTrickle answers one byte every 50 ms until the client hangs up or the collector stops.
  enum class Mode { kAnswer, kGarbage, kEmpty, kSilent, kTrickle };

  TestCollector();
  ~TestCollector();

  uint16_t port() const { return port_; }
  void SetMode(Mode mode, int32_t result = 0) {
    mode_ = mode;
    result_ = result;
  }
  std::vector<DecodedUpload> uploads();
  size_t connections() const { return connections_; }
  // Waits until at least `count` uploads arrived.
  bool WaitForUploads(size_t count, std::chrono::milliseconds limit);

 private:
  using LoopbackSocket = testing_support::LoopbackSocket;
  void Serve(const LoopbackSocket& connection);

  LoopbackSocket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<int32_t> result_{0};
  std::atomic<size_t> connections_{0};
  std::mutex lock_;
  std::vector<DecodedUpload> uploads_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace velmark_test
