/*
 * Accepts connections on one thread and serves each on a thread of its own: read to the end,
 * decode, record, then answer by the current mode. Waits for the network last at most 50 ms at a
 * time, so that stop_ is noticed soon. lock_ guards the uploads and the list of threads.
 */
#include "test_collector.h"

#include "velmark/request_package.h"

namespace velmark_test {

TestCollector::TestCollector() : listener_(LoopbackSocket::Listen(64)) {
  port_ = listener_.port();
  acceptor_ = std::thread([this] {
    while (!stop_) {
      if (!listener_.WaitReadable(50)) continue;
      auto connection = std::make_shared<LoopbackSocket>(listener_.Accept());
      if (!connection->open()) continue;
      ++connections_;
      std::lock_guard<std::mutex> guard(lock_);
      threads_.emplace_back([this, connection] { Serve(*connection); });
    }
  });
}

TestCollector::~TestCollector() {
  stop_ = true;
  // The acceptor ends first, so no thread is added after the swap. The joins run without lock_,
  // which a serving thread may still need to record its upload.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void TestCollector::Serve(const LoopbackSocket& connection) {
  std::string data;
  char chunk[4096];
  while (!stop_) {
    if (!connection.WaitReadable(50)) continue;
    long got = connection.Receive(chunk, sizeof chunk);
    // 0 means the client has finished sending, which marks the end of the upload.
    if (got <= 0) break;
    data.append(chunk, static_cast<size_t>(got));
  }
  DecodedUpload upload;
  bool decoded = false;
  try {
    upload = DecodeUpload(data, TestKeys().private_pem);
    decoded = true;
  } catch (const std::exception&) {
  }
  // Recorded before the answer goes out, so a client that has its answer finds the upload already
  // counted.
  if (decoded) {
    std::lock_guard<std::mutex> guard(lock_);
    uploads_.push_back(upload);
  }
  Mode mode = mode_;
  if (mode == Mode::kSilent) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else if (mode == Mode::kTrickle) {
    while (!stop_ && connection.Send("T", 1) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } else if (mode == Mode::kGarbage) {
    std::string garbage(1 << 20, 'G');
    for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i);
    connection.Send(garbage.data(), garbage.size());
  } else if (mode == Mode::kAnswer && decoded) {
    auto answer = velmark::EncodeAnswer(result_, upload.transport_key);
    if (answer) connection.Send(answer->data(), answer->size());
  }
}

std::vector<DecodedUpload> TestCollector::uploads() {
  std::lock_guard<std::mutex> guard(lock_);
  return uploads_;
}

bool TestCollector::WaitForUploads(size_t count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (uploads().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for an upload that arrived during the final sleep.
  return uploads().size() >= count;
}

}  // namespace velmark_test
