/*
 * Descriptors come from Listen and Accept, which return an unopened socket on failure. Most other
 * calls pass its -1 straight to the kernel, which rejects it, so they need no check of their own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_socket.h"

namespace testing_support {
namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

LoopbackSocket LoopbackSocket::Listen(int backlog, uint16_t port) {
  // Close-on-exec keeps the listener out of programs a test starts, which could otherwise hold the
  // port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0) return LoopbackSocket();
  // Owns fd from here, so the failure return below closes it.
  LoopbackSocket socket(fd);
  int yes = 1;
  // Has to be set before bind to count.
  if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0)
    return LoopbackSocket();
  return socket;
}

uint16_t LoopbackSocket::port() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool LoopbackSocket::WaitReadable(int milliseconds) const {
  pollfd p{Fd(handle_), POLLIN, 0};
  // poll skips a negative descriptor and would sleep out the timeout, so open() is tested first.
  return open() && ::poll(&p, 1, milliseconds) > 0;
}

LoopbackSocket LoopbackSocket::Accept() const {
  int fd = ::accept4(Fd(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? LoopbackSocket() : LoopbackSocket(fd);
}

long LoopbackSocket::Receive(char* buffer, size_t size) const {
  return ::recv(Fd(handle_), buffer, size, 0);
}

long LoopbackSocket::Send(const char* data, size_t size) const {
  return ::send(Fd(handle_), data, size, MSG_NOSIGNAL);
}

void LoopbackSocket::ShutdownWrite() const { ::shutdown(Fd(handle_), SHUT_WR); }

void LoopbackSocket::Close() {
  if (open()) ::close(Fd(handle_));
  // Makes a later Close, such as the destructor's, do nothing.
  handle_ = -1;
}

}  // namespace testing_support
