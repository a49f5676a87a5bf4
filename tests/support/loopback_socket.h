// TCP sockets on 127.0.0.1 for the tests' own peers (collectors, raw servers) and the local
// services' collector: BSD sockets on Linux (loopback_socket_linux.cc), Winsock on Windows
// (loopback_socket_win.cc). Closed by the destructor; every call on a socket that is not open
// fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

class LoopbackSocket {
 public:
  // A listening socket on 127.0.0.1:`port`, 0 for a port the system picks; not open when that
  // fails. A given port is taken also while connections of an earlier listener linger on it.
  static LoopbackSocket Listen(int backlog, uint16_t port = 0);

  LoopbackSocket() = default;
  LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { Close(); }

  bool open() const { return handle_ != -1; }
  uint16_t port() const;
  // Waits up to `milliseconds` until a connection or data (or the peer's end) can be read.
  bool WaitReadable(int milliseconds) const;
  LoopbackSocket Accept() const;
  // Bytes read, 0 at the peer's end, negative on an error.
  long Receive(char* buffer, size_t size) const;
  // Bytes sent, negative on an error; a peer that has gone raises no signal.
  long Send(const char* data, size_t size) const;
  void ShutdownWrite() const;
  void Close();

 private:
  explicit LoopbackSocket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;  // a descriptor, or a SOCKET
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace testing_support
