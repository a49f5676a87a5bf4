// A one-connection TCP server on 127.0.0.1 that keeps the request bytes exactly as they arrived
// (header lines with empty values included) and answers with fixed bytes.
#pragma once

#include <string>
#include <thread>

#include "support/loopback_socket.h"

namespace testing_support {

class RawServer {
 public:
  explicit RawServer(std::string answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request's bytes; waits for the connection to end.
  std::string Received();

 private:
  void Serve();

  using LoopbackSocket = testing_support::LoopbackSocket;
  std::string answer_;
  LoopbackSocket listener_;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

}  // namespace testing_support
