// Winsock. The socket is kept in the class's int: socket handles are kernel handles, which fit in
// 32 bits. The connect time-out is a non-blocking connect waited for with select, as on Linux.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/tcp_client.h"

namespace platform {
namespace {

void Set(int* error, int value) {
  if (error) *error = value;
}

// Started once for the process and never cleaned up: sockets may be used until exit.
bool StartWinsock() {
  // A static local is initialised once even when threads race to it. A failed start is remembered
  // too, so later calls return false without another attempt.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Maps the class's empty value, -1, to Winsock's own invalid handle.
SOCKET AsSocket(int s) { return s < 0 ? INVALID_SOCKET : static_cast<SOCKET>(s); }

// Needs Winsock started. Returns the address in network byte order, or 0 when the lookup fails.
ULONG Resolve(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
  ULONG address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return address;
}

}  // namespace

std::optional<TcpConnection> TcpConnection::Connect(std::string_view host, uint16_t port,
                                                    std::chrono::milliseconds connect_timeout,
                                                    std::chrono::milliseconds receive_timeout,
                                                    int* error) {
  // Comes before Resolve and the socket call, since both fail until WSAStartup has succeeded.
  if (!StartWinsock()) {
    Set(error, WSASYSNOTREADY);
    return std::nullopt;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = Resolve(host);
  // The flag keeps child processes from inheriting the handle; a copy held there would keep the
  // connection open after this side closes its own.
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    Set(error, ::WSAGetLastError());
    return std::nullopt;
  }
  // Takes ownership at once, so the error returns below close the socket.
  TcpConnection connection(static_cast<int>(s));
  int buffer = 65536;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  // Winsock takes this option as a DWORD of milliseconds, not as a timeval. Receive reads the
  // value back from the socket.
  DWORD receive_ms = static_cast<DWORD>(receive_timeout.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_ms),
               sizeof receive_ms);
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int code = ::WSAGetLastError();
    // WSAEWOULDBLOCK only says that the connect is under way; other codes are final.
    if (code != WSAEWOULDBLOCK) {
      Set(error, code);
      return std::nullopt;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Whole seconds and the rest in microseconds: 2500 ms becomes 2 and 500000.
    timeval tv{static_cast<long>(connect_timeout.count() / 1000),
               static_cast<long>(connect_timeout.count() % 1000 * 1000)};
    // Winsock ignores the first argument. Both sets are watched because success shows in the write
    // set and failure in the except set; with the write set alone, a refusal would look like a
    // time-out.
    int ready = ::select(0, nullptr, &writable, &failed, &tv);
    if (ready <= 0) {
      Set(error, ready == 0 ? kWsaTimedOut : ::WSAGetLastError());
      return std::nullopt;
    }
    // A refused connect shows in the except set, with its cause in SO_ERROR.
    int so_error = 0;
    int size = sizeof so_error;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &size);
    if (FD_ISSET(s, &failed) || so_error != 0) {
      // A socket in the except set with no cause in SO_ERROR is reported as refused, so a failure
      // never comes with error 0.
      Set(error, so_error != 0 ? so_error : kWsaConnRefused);
      return std::nullopt;
    }
  }
  // Back to blocking mode, so that send waits for buffer space instead of failing with
  // WSAEWOULDBLOCK.
  non_blocking = 0;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  return connection;
}

// Leaves -1 in the source, so only the new object closes the socket.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed before its number is overwritten; afterwards nothing could
    // release it.
    if (socket_ >= 0) ::closesocket(AsSocket(socket_));
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (socket_ >= 0) ::closesocket(AsSocket(socket_));
}

bool TcpConnection::SendAll(std::string_view data, int* error) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send takes an int length, so a piece is at most 1 GiB: 2.5 GiB needs at least three calls.
    int piece = static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 30));
    int n = ::send(AsSocket(socket_), data.data() + sent, piece, 0);
    if (n == SOCKET_ERROR) {
      Set(error, ::WSAGetLastError());
      return false;
    }
    // Advances by what send accepted, which may be less than the piece.
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TcpConnection::ShutdownSend() { return ::shutdown(AsSocket(socket_), SD_SEND) == 0; }

long TcpConnection::Receive(char* buffer, size_t size, int* error) {
  SOCKET s = AsSocket(socket_);
  // The receive time-out is waited for here, not left to recv: Wine's blocking recv does not
  // honour SO_RCVTIMEO.
  DWORD timeout_ms = 0;
  int option_size = sizeof timeout_ms;
  // The time-out that Connect stored is read back from the socket, so the object needs no field
  // for it. When it is zero or cannot be read, the wait is skipped and recv blocks.
  if (::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout_ms),
                   &option_size) == 0 &&
      timeout_ms > 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000 * 1000)};
    int ready = ::select(0, &readable, nullptr, nullptr, &tv);
    // select gives 0 when the time runs out and a negative value on failure, when the cause is in
    // WSAGetLastError. A close by the peer also makes the socket readable, so recv below then
    // returns 0.
    if (ready <= 0) {
      Set(error, ready == 0 ? kWsaTimedOut : ::WSAGetLastError());
      return -1;
    }
  }
  // The length is capped to fit recv's int; a larger buffer is simply not filled in one call.
  int n = ::recv(s, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
  if (n >= 0) return n;
  Set(error, ::WSAGetLastError());
  return -1;
}

}  // namespace platform
