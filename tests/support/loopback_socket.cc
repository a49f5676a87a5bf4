#include "support/loopback_socket.h"

namespace testing_support {

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

int ClosedPort() {
  // A port the system has just handed out, given back when the socket closes.
  return LoopbackSocket::Listen(1).port();
}

}  // namespace testing_support
