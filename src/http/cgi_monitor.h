// The "cgi_monitor" analytics report that every request helper sends when it ends: URL, method and
// duration, plus the request and the answer when the request failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_response.h"
#include "report/report_event.h"

namespace tool {

class CgiMonitor {
 public:
  // `method` is "Download" or "Post"; `request_body` what a failure report names as the request.
  CgiMonitor(std::string url, std::string method, std::string request_body);

  // Builds the parameters for `response` and reports them as "cgi_monitor".
  void Report(const HttpResponse& response) const;

  // The report's parameters after `elapsed_ms` milliseconds.
  report::EventParams BuildParams(const HttpResponse& response, int64_t elapsed_ms) const;

 private:
  int64_t start_ms_;
  std::string url_;
  std::string method_;
  std::string request_body_;
};

}  // namespace tool
