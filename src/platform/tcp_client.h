// A client TCP connection over IPv4 as Windows Sockets give it to a blocking caller: connect with
// a time-out, send, half-close, receive with a time-out. Errors are Windows Sockets numbers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

inline constexpr int kWsaConnReset = 10054;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;

class TcpConnection {
 public:
  // Resolves `host` to its first IPv4 address (an unresolved name leaves 0.0.0.0, which fails to
  // connect), sets 64 KiB socket buffers and the receive time-out, and connects within
  // `connect_timeout`.
  static std::optional<TcpConnection> Connect(std::string_view host, uint16_t port,
                                              std::chrono::milliseconds connect_timeout,
                                              std::chrono::milliseconds receive_timeout,
                                              int* error);
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // Repeats until every byte is written.
  bool SendAll(std::string_view data, int* error);
  bool ShutdownSend();
  // Bytes received (> 0), 0 when the peer closed, -1 on an error or the receive time-out.
  long Receive(char* buffer, size_t size, int* error);

 private:
  explicit TcpConnection(int socket) : socket_(socket) {}
  int socket_ = -1;
};

}  // namespace platform
