// Winsock: started once per process, select for waiting (one socket at a time). Sockets are
// kernel handles that children started with inheritance would keep open (a closed listener would
// go on accepting in them): every socket here is made not inheritable.
#include <winsock2.h>

#include "support/loopback_socket.h"

namespace testing_support {
namespace {

SOCKET Sock(intptr_t handle) { return static_cast<SOCKET>(handle); }

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// The socket, not inheritable; INVALID_SOCKET stays as it is.
SOCKET Private(SOCKET s) {
  if (s != INVALID_SOCKET)
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

sockaddr_in Loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Windows binds a port with lingering connections without SO_REUSEADDR, whose meaning there is
// another one (sharing a port with a live listener).
LoopbackSocket LoopbackSocket::Listen(int backlog, uint16_t port) {
  StartWinsock();
  SOCKET s = Private(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s == INVALID_SOCKET) return LoopbackSocket();
  LoopbackSocket socket(static_cast<intptr_t>(s));
  sockaddr_in address = Loopback();
  address.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, backlog) != 0)
    return LoopbackSocket();
  return socket;
}

uint16_t LoopbackSocket::port() const {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool LoopbackSocket::WaitReadable(int milliseconds) const {
  if (!open()) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Sock(handle_), &readable);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
}

LoopbackSocket LoopbackSocket::Accept() const {
  SOCKET s = Private(::accept(Sock(handle_), nullptr, nullptr));
  return s == INVALID_SOCKET ? LoopbackSocket() : LoopbackSocket(static_cast<intptr_t>(s));
}

long LoopbackSocket::Receive(char* buffer, size_t size) const {
  return ::recv(Sock(handle_), buffer, static_cast<int>(size), 0);
}

long LoopbackSocket::Send(const char* data, size_t size) const {
  return ::send(Sock(handle_), data, static_cast<int>(size), 0);
}

void LoopbackSocket::ShutdownWrite() const { ::shutdown(Sock(handle_), SD_SEND); }

void LoopbackSocket::Close() {
  if (open()) ::closesocket(Sock(handle_));
  handle_ = -1;
}

}  // namespace testing_support
