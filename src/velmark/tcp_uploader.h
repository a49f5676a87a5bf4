// One upload over TCP: connect, send the framed package, half-close, read the answer until the
// service closes. Time-outs are short while the transport is stopping, and a stop that begins
// during an exchange shortens it too.
#pragma once

#include <chrono>

#include "velmark/velmark_request.h"

namespace velmark {

struct UploadTimeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds receive{3000};
  // The whole exchange from the connect on: a peer that keeps sending a trickle never trips the
  // receive time-out. Checked after each chunk, so an exchange may run one receive time-out over.
  std::chrono::milliseconds exchange{10000};
};

class TcpUploader : public VelmarkUploader {
 public:
  bool Upload(const std::string& host, uint16_t port, const std::string& body,
              std::string& response) override;

  // The time-outs for the transport's state: 3 s (10 s for the exchange) while running, 0.5 s
  // (1.5 s) while stopping.
  static UploadTimeouts TimeoutsFor(bool running);
};

// The largest answer kept; a larger one fails the attempt instead of filling memory.
inline constexpr size_t kMaxAnswerBytes = 4u << 20;

}  // namespace velmark
