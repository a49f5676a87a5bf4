// One reported event on its way to the service: its record, its packaged body (rebuilt after a
// failed attempt, so the upload carries its "report_count"), its queue row and its uploader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "velmark/tag_codec.h"

namespace velmark {

class VelmarkUploader {
 public:
  virtual ~VelmarkUploader() = default;
  virtual bool Upload(const std::string& host, uint16_t port, const std::string& body,
                      std::string& response) = 0;
};

// Uploads nothing: the HTTP mode of the client has no transport.
class HttpUploader : public VelmarkUploader {
 public:
  bool Upload(const std::string&, uint16_t, const std::string&, std::string&) override {
    return false;
  }
};

class VelmarkRequest : public std::enable_shared_from_this<VelmarkRequest> {
 public:
  // Packages the body (up to three tries); an empty body means packaging failed.
  VelmarkRequest(std::string event_code, TextMap params, std::string app_key, int32_t upload_mode);

  // Packages the body again from the current parameters (after "report_count" changed).
  void Repackage();

  int64_t row_id = 0;
  int64_t event_time = 0;
  uint32_t report_count = 0;
  int32_t priority = 0;
  std::string event_code;
  std::string body;
  TextMap params;
  std::shared_ptr<VelmarkUploader> uploader;

 private:
  std::string app_key_;
};

// "text, event_code=..., log_id=..., event_time=..., report_count=N" at Info level.
void LogRequest(const char* text, const VelmarkRequest& request);

}  // namespace velmark
