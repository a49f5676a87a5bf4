#include "test_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velmark/request_package.h"

namespace velmark_test {

TestCollector::TestCollector() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listen_fd_, 64);
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard<std::mutex> guard(lock_);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

TestCollector::~TestCollector() {
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

void TestCollector::Serve(int fd) {
  std::string data;
  char chunk[4096];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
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
  if (decoded) {
    std::lock_guard<std::mutex> guard(lock_);
    uploads_.push_back(upload);
  }
  Mode mode = mode_;
  if (mode == Mode::kSilent) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else if (mode == Mode::kTrickle) {
    while (!stop_ && ::send(fd, "T", 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } else if (mode == Mode::kGarbage) {
    std::string garbage(1 << 20, 'G');
    for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i);
    ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
  } else if (mode == Mode::kAnswer && decoded) {
    auto answer = velmark::EncodeAnswer(result_, upload.transport_key);
    if (answer) ::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
  }
  ::close(fd);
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
  return uploads().size() >= count;
}

}  // namespace velmark_test
