/*
 * Plays a fixed HTTP answer to one client over plain POSIX sockets. The constructor binds and
 * listens before it starts the thread, so a client may connect as soon as the object exists. The
 * thread fills received_, and Received() joins it before handing the bytes out, which replaces a
 * lock.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {
namespace {

// The address keeps port 0, so the kernel picks a free port; getsockname then reads that choice
// back into `port`.
int BoundSocket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// Length of the body announced in a complete header block, or -1 while the block is incomplete.
long RequestSize(const std::string& data) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return -1;
  long body = 0;
  size_t at = data.find("Content-Length: ");
  // The match must lie before the blank line, so the same text inside a body is not taken for the
  // header.
  if (at != std::string::npos && at < end) body = std::atol(data.c_str() + at + 16);
  return static_cast<long>(end + 4) + body;
}

}  // namespace

RawServer::RawServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = BoundSocket(port_);
  listen(listener_, 4);
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void RawServer::Serve() {
  pollfd wait{listener_, POLLIN, 0};
  if (poll(&wait, 1, 10000) <= 0) return;  // nobody came: stop by itself
  int connection = accept(listener_, nullptr, nullptr);
  if (connection < 0) return;
  char buffer[4096];
  while (true) {
    long size = RequestSize(received_);
    if (size >= 0 && static_cast<long>(received_.size()) >= size) break;
    pollfd readable{connection, POLLIN, 0};
    // The wait restarts for each chunk: a client that falls silent for ten seconds ends the
    // reading, and it is still answered with what has arrived.
    if (poll(&readable, 1, 10000) <= 0) break;
    ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    received_.append(buffer, static_cast<size_t>(got));
  }
  // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE that
  // would end the test program.
  send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
  shutdown(connection, SHUT_WR);
  while (recv(connection, buffer, sizeof(buffer), 0) > 0) {
  }
  close(connection);
}

std::string RawServer::Received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

// Binds a port to learn its number and closes it without listening, which gives callers an address
// where a connection should be refused.
int ClosedPort() {
  int port = 0;
  close(BoundSocket(port));
  return port;
}

}  // namespace testing_support
