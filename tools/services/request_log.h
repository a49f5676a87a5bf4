// The request log: one JSON object per line for every request either listener received, written
// before the request is answered, so a test that got its answer finds the line already there.
// Fields: time (UTC, ISO 8601 with milliseconds), scheme, method, path (with the query), headers
// (name -> value as sent; repeated names joined with ", "), and the body as "body" when it is
// UTF-8 text or "body_base64" otherwise; a multipart form is logged as "parts" instead.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

namespace services {

class RequestLog {
 public:
  explicit RequestLog(std::string path) : path_(std::move(path)) {}
  void Record(const httplib::Request& request, std::string_view scheme);

 private:
  std::string path_;
  std::mutex mutex_;
};

// True when `data` is valid UTF-8 without control characters other than tab, CR and LF.
bool IsPrintableUtf8(std::string_view data);
std::string Base64(std::string_view data);
bool DecodeBase64(std::string_view text, std::string* data);

}  // namespace services
