// One upload over TCP: connect, send the framed package, half-close, read the answer until the
// service closes. Time-outs are short while the transport is stopping.
#pragma once

#include <chrono>

#include "velmark/velmark_request.h"

namespace velmark {

struct UploadTimeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds receive{3000};
};

class TcpUploader : public VelmarkUploader {
 public:
  bool Upload(const std::string& host, uint16_t port, const std::string& body,
              std::string& response) override;

  // The time-outs for the transport's state: 3 s while running, 0.5 s while stopping.
  static UploadTimeouts TimeoutsFor(bool running);
};

// The largest answer kept; a larger one fails the attempt instead of filling memory.
inline constexpr size_t kMaxAnswerBytes = 4u << 20;

}  // namespace velmark
