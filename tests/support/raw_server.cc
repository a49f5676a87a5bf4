/*
 * Runs one scripted exchange per object: the constructor starts a thread that accepts a single
 * client, reads its request into received_, sends answer_ and drains the connection. received_ has
 * no lock; Received() joins the thread before reading it, so the bytes are complete by then.
 */
#include "support/raw_server.h"

#include <cstdlib>

namespace testing_support {
namespace {

// Length of the body announced in a complete header block, or -1 while the block is incomplete.
long RequestSize(const std::string& data) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return -1;
  long body = 0;
  size_t at = data.find("Content-Length: ");
  // The 16 skips "Content-Length: " itself. With the blank line found at 40 and a length of 5, the
  // result is 40 + 4 + 5 = 49, the whole request.
  if (at != std::string::npos && at < end) body = std::atol(data.c_str() + at + 16);
  return static_cast<long>(end + 4) + body;
}

}  // namespace

RawServer::RawServer(std::string answer)
    : answer_(std::move(answer)), listener_(LoopbackSocket::Listen(4)) {
  port_ = listener_.port();
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  if (thread_.joinable()) thread_.join();
}

void RawServer::Serve() {
  if (!listener_.WaitReadable(10000)) return;  // nobody came: stop by itself
  LoopbackSocket connection = listener_.Accept();
  if (!connection.open()) return;
  char buffer[4096];
  while (true) {
    long size = RequestSize(received_);
    if (size >= 0 && static_cast<long>(received_.size()) >= size) break;
    if (!connection.WaitReadable(10000)) break;
    long got = connection.Receive(buffer, sizeof(buffer));
    if (got <= 0) break;
    received_.append(buffer, static_cast<size_t>(got));
  }
  connection.Send(answer_.data(), answer_.size());
  // Ending the write side tells the client the answer is complete; reading on until it closes
  // avoids a reset that could discard the answer.
  connection.ShutdownWrite();
  while (connection.Receive(buffer, sizeof(buffer)) > 0) {
  }
}

std::string RawServer::Received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

}  // namespace testing_support
