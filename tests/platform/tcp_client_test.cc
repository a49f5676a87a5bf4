// The TCP client against real listeners on 127.0.0.1.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/tcp_client.h"
#include "test_backend.h"

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(Socket s) { ::closesocket(s); }
// Winsock needs a successful startup before any other socket call; it counts startups, so each
// Listener may make its own.
bool StartSockets() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
#else
using Socket = int;
void CloseSocket(Socket s) { ::close(s); }
bool StartSockets() { return true; }
#endif

// A listener on a free loopback port whose one connection is served by `serve` on a thread.
class Listener {
 public:
  // The socket already listens when the thread starts, so a client may connect as soon as the
  // constructor returns and waits in the backlog until accept takes it.
  explicit Listener(std::function<void(Socket)> serve) {
    EXPECT_TRUE(StartSockets());
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the system pick a free one; getsockname then reads
    // it back.
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, serve] {
      Socket peer = ::accept(listener_, nullptr, nullptr);
      serve(peer);
      CloseSocket(peer);
    });
  }
  // The join waits for accept and `serve`, so a test that never connects would hang here. The
  // listening socket closes only after the thread has stopped using it.
  ~Listener() {
    thread_.join();
    CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  Socket listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Returns what arrived before the peer ended its sending side (0) or the receive failed
// (negative).
std::string ReadToEnd(Socket s) {
  std::string text;
  char buffer[4096];
  for (int n; (n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0))) > 0;)
    text.append(buffer, n);
  return text;
}

TEST(TcpClient, SendsHalfClosesAndReadsTheAnswer) {
  // More than both 64 KiB socket buffers, so that sending has to wait for the peer.
  std::string payload(300000, 'p');
  // Breaks up the filler: offsets 0, 7 and 14 become 'a', 'h' and 'o', all within the 20
  // characters that the answer echoes.
  for (size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>('a' + i % 26);
  Listener listener([](Socket peer) {
    std::string got = ReadToEnd(peer);
    std::string answer = "got " + std::to_string(got.size()) + " " + got.substr(0, 20);
    ::send(peer, answer.data(), static_cast<int>(answer.size()), 0);
  });
  int error = 0;
  auto connection = platform::TcpConnection::Connect("127.0.0.1", listener.port(), 2s, 5s, &error);
  ASSERT_TRUE(connection) << error;
  ASSERT_TRUE(connection->SendAll(payload, &error)) << error;
  // The peer answers only after reading to the end of the stream, so without this half-close both
  // sides would wait.
  ASSERT_TRUE(connection->ShutdownSend());
  std::string answer;
  // Smaller than the 31-character answer, so at least five receives are needed to collect it.
  char buffer[7];
  long n;
  while ((n = connection->Receive(buffer, sizeof buffer, &error)) > 0) answer.append(buffer, n);
  EXPECT_EQ(n, 0) << error;
  EXPECT_EQ(answer, "got 300000 " + payload.substr(0, 20));
}

TEST(TcpClient, ConnectsByName) {
  Listener listener([](Socket) {});
  int error = 0;
  EXPECT_TRUE(platform::TcpConnection::Connect("localhost", listener.port(), 2s, 1s, &error))
      << error;
}

TEST(TcpClient, RefusedPortGivesTheWinsockError) {
  uint16_t port;
  {
    Listener listener([](Socket) {});
    // Kept beyond the listener's life: once the block ends, nothing listens on this port and the
    // next connect is refused.
    port = listener.port();
    int error = 0;
    platform::TcpConnection::Connect("127.0.0.1", port, 2s, 1s, &error);  // lets it finish
  }
  int error = 0;
  EXPECT_FALSE(platform::TcpConnection::Connect("127.0.0.1", port, 2s, 1s, &error));
  EXPECT_EQ(error, platform::kWsaConnRefused);
}

TEST(TcpClient, SilentPeerEndsAReceiveAtItsTimeOut) {
  // The peer reads but never sends, so only the 300 ms time-out can end the receive.
  Listener listener([](Socket peer) { ReadToEnd(peer); });
  int error = 0;
  auto connection =
      platform::TcpConnection::Connect("127.0.0.1", listener.port(), 2s, 300ms, &error);
  ASSERT_TRUE(connection) << error;
  char buffer[16];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, &error), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, platform::kWsaTimedOut);
  // The lower bound catches a receive that fails at once instead of waiting.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 3s);
  connection->ShutdownSend();  // ends the peer's read
}

TEST(TcpClient, AbortedConnectionGivesReset) {
  if (testing_support::RunningOnWine())
    GTEST_SKIP() << "Wine closes a socket in order even with data left unread: no reset is sent";
  // The peek blocks until data has arrived but takes none of it, so it is still queued when the
  // listener's thread closes the peer.
  Listener listener([](Socket peer) {
    // Closing with data left unread sends a reset instead of an orderly end.
    char first;
    ::recv(peer, &first, 1, MSG_PEEK);
  });
  int error = 0;
  auto connection = platform::TcpConnection::Connect("127.0.0.1", listener.port(), 2s, 5s, &error);
  ASSERT_TRUE(connection) << error;
  ASSERT_TRUE(connection->SendAll("left unread", &error));
  char buffer[16];
  // A reset must show as -1 with its code, unlike the 0 of an orderly end.
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, &error), -1);
  EXPECT_EQ(error, platform::kWsaConnReset);
}

}  // namespace
