/*
 * Sends one body over a fresh TCP connection and gathers the answer until the peer closes. Only
 * that close counts as success; a connect, send or receive failure, an oversized answer or a spent
 * time limit fails the attempt.
 */
#include "velmark/tcp_uploader.h"

#include <cstdio>

#include "platform/tcp_client.h"
#include "velmark/transport_mgr.h"

namespace velmark {

UploadTimeouts TcpUploader::TimeoutsFor(bool running) {
  if (running) return {};
  return {std::chrono::milliseconds(500), std::chrono::milliseconds(500),
          std::chrono::milliseconds(1500)};
}

bool TcpUploader::Upload(const std::string& host, uint16_t port, const std::string& body,
                         std::string& response) {
  auto started = std::chrono::steady_clock::now();
  UploadTimeouts timeouts = TimeoutsFor(TransportMgr::Get().running());
  int error = 0;
  auto connection =
      platform::TcpConnection::Connect(host, port, timeouts.connect, timeouts.receive, &error);
  if (!connection) return false;
  if (body.empty() || !connection->SendAll(body, &error)) return false;
  connection->ShutdownSend();
  char chunk[512];
  while (true) {
    long got = connection->Receive(chunk, sizeof chunk, &error);
    // A close before any byte arrives also succeeds, with the response left as it was.
    if (got == 0) return true;
    if (got < 0) {
      std::printf("recv failed with error: %d\n", error);
      return false;
    }
    response.append(chunk, static_cast<size_t>(got));
    if (response.size() > kMaxAnswerBytes) return false;
    // The state is read again: a stop that began meanwhile shortens the exchange.
    auto limit = TimeoutsFor(TransportMgr::Get().running()).exchange;
    // An exchange 2 s old passes the running limit of 10 s, but fails here once a stop lowers it
    // to 1.5 s.
    if (std::chrono::steady_clock::now() - started > limit) return false;
  }
}

}  // namespace velmark
