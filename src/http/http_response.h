// The result of one plain HTTP request, on either transport.
#pragma once

#include <cstdint>
#include <string>

namespace tool {

struct HttpResponse {
  std::string body;    // empty for the download helpers, whose body goes into the target file
  std::string header;  // the header block as received, status line and CRLFs included
  int32_t http_code = 0;
  // libcurl: the CURLcode (a download whose file cannot be opened: the errno value);
  // fallback transport: the last Windows error of the request, 0 when none.
  int32_t error_code = 0;

  // The request failed by the helpers' common test (a POST caller also checks the body).
  bool Failed() const { return http_code > 399 || error_code != 0; }
};

}  // namespace tool
