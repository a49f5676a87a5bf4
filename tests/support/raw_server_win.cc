/*
 * Plays a fixed HTTP answer to one client over Winsock. The listener is ready before the thread
 * starts, and the thread alone writes received_ until Received() or the destructor joins it.
 * Waiting goes through Readable(), so a silent client delays the thread by ten seconds at a time
 * at most.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "support/raw_server.h"

namespace testing_support {
namespace {

// Winsock calls fail until WSAStartup has run, so its start is tied to constructing this object.
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

int BoundSocket(int& port) {
  // A function-local static starts Winsock once, on the first call and ahead of the first
  // socket().
  static Winsock winsock;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  bind(s, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return static_cast<int>(s);
}

// Splits the time-out for select: 1500 ms becomes 1 s and 500000 us. Winsock ignores the first
// argument. A time-out (0) and an error (SOCKET_ERROR) both give false.
bool Readable(SOCKET s, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{timeout_ms / 1000, timeout_ms % 1000 * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

// Length of the body announced in a complete header block, or -1 while the block is incomplete.
long RequestSize(const std::string& data) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return -1;
  long body = 0;
  size_t at = data.find("Content-Length: ");
  if (at != std::string::npos && at < end) body = std::atol(data.c_str() + at + 16);
  return static_cast<long>(end + 4) + body;
}

}  // namespace

RawServer::RawServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = BoundSocket(port_);
  listen(static_cast<SOCKET>(listener_), 4);
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  if (thread_.joinable()) thread_.join();
  closesocket(static_cast<SOCKET>(listener_));
}

void RawServer::Serve() {
  SOCKET listener = static_cast<SOCKET>(listener_);
  if (!Readable(listener, 10000)) return;  // nobody came: stop by itself
  SOCKET connection = accept(listener, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return;
  char buffer[4096];
  while (true) {
    long size = RequestSize(received_);
    // A size of -1 means the headers are still incomplete, so reading goes on; otherwise it stops
    // once header block and body are there.
    if (size >= 0 && static_cast<long>(received_.size()) >= size) break;
    if (!Readable(connection, 10000)) break;
    int got = recv(connection, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    received_.append(buffer, static_cast<size_t>(got));
  }
  send(connection, answer_.data(), static_cast<int>(answer_.size()), 0);
  shutdown(connection, SD_SEND);
  // Draining after SD_SEND lets the client take the whole answer before the close. It ends when
  // the client closes, fails or stays silent for ten seconds.
  while (Readable(connection, 10000) && recv(connection, buffer, sizeof(buffer), 0) > 0) {
  }
  closesocket(connection);
}

std::string RawServer::Received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

// The port comes from a socket that never listened and is closed again, so a connection to it
// should be refused.
int ClosedPort() {
  int port = 0;
  closesocket(static_cast<SOCKET>(BoundSocket(port)));
  return port;
}

}  // namespace testing_support
