/*
 * Gives a blocking IPv4 client connection over POSIX sockets, with failures reported as Windows
 * Sockets numbers. Connect resolves the host, sets the socket options, connects in non-blocking
 * mode so that poll can bound the wait, and then restores blocking mode. Sending and receiving use
 * the one descriptor that the object owns, and errno values pass through WsaError on their way to
 * the caller.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace platform {
namespace {

int WsaError(int err) {
  switch (err) {
    case ECONNREFUSED:
      return kWsaConnRefused;
    case ECONNRESET:
    case EPIPE:
      return kWsaConnReset;
    // A blocking recv fails with EAGAIN when SO_RCVTIMEO runs out, so here it means a time-out.
    case EAGAIN:
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ENETUNREACH:
      return 10051;
    case EHOSTUNREACH:
      return 10065;
    case EADDRNOTAVAIL:
      return 10049;
    default:
      // Other values are moved into the Winsock range: EACCES, 13 on Linux, becomes 10013.
      return 10000 + err;
  }
}

void Set(int* error, int value) {
  if (error) *error = value;
}

// The address is in network byte order, ready for s_addr; 0 stands for a failed lookup.
in_addr_t Resolve(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
  in_addr_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

}  // namespace

std::optional<TcpConnection> TcpConnection::Connect(std::string_view host, uint16_t port,
                                                    std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds receive_timeout,
                                                    int* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = Resolve(host);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Set(error, WsaError(errno));
    return std::nullopt;
  }
  // Owns the descriptor from here on, so each early return below closes it.
  TcpConnection connection(fd);
  int buffer = 65536;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. Zero in both
  // means that recv waits without limit.
  timeval tv{static_cast<time_t>(receive_timeout.count() / 1000),
             static_cast<suseconds_t>(receive_timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      Set(error, WsaError(errno));
      return std::nullopt;
    }
    pollfd waiting{fd, POLLOUT, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(connect_timeout.count()));
    int so_error = 0;
    socklen_t size = sizeof so_error;
    if (ready <= 0) {
      Set(error, kWsaTimedOut);
      return std::nullopt;
    }
    // The socket turns writable when the attempt ends, whether it succeeded or not; SO_ERROR tells
    // which.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &size);
    if (so_error != 0) {
      Set(error, WsaError(so_error));
      return std::nullopt;
    }
  }
  // Without blocking mode, Receive would fail at once when no data is there instead of waiting for
  // the receive time-out.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return connection;
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    if (socket_ >= 0) ::close(socket_);
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (socket_ >= 0) ::close(socket_);
}

bool TcpConnection::SendAll(std::string_view data, int* error) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE; otherwise SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(socket_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      Set(error, WsaError(errno));
      return false;
    }
    // send may take only part of the data, and the next round continues after it.
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TcpConnection::ShutdownSend() { return ::shutdown(socket_, SHUT_WR) == 0; }

long TcpConnection::Receive(char* buffer, size_t size, int* error) {
  while (true) {
    ssize_t n = ::recv(socket_, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    Set(error, WsaError(errno));
    return -1;
  }
}

}  // namespace platform
