// The plain, blocking libcurl requests: one call, one request, one HttpResponse, one "cgi_monitor"
// report. No helper sets a proxy or a user agent; every transfer verifies the server's certificate
// and host name, trusts the settings' extra authority, and is abandoned when it moves less than the
// settings' low-speed limit for the low-speed time (a server that never answers ends as
// CURLE_OPERATION_TIMEDOUT instead of blocking forever).
#pragma once

#include <string>
#include <string_view>

#include "http/http_response.h"

struct curl_slist;

namespace tool {

// A libcurl header list owned by the caller of CurlPostWithHeaders.
class CurlHeaders {
 public:
  CurlHeaders() = default;
  ~CurlHeaders();
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;

  void Append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// POST of `body` with "Content-Type: " (which libcurl leaves out, adding no default type either),
// "Content-Length: <length>" and "Vad-Access-Businessid: pc_crv".
HttpResponse CurlPost(std::string_view url, std::string_view body);
// POST of `body` with exactly the caller's header list.
HttpResponse CurlPostWithHeaders(std::string_view url, std::string_view body,
                                 const curl_slist* headers);
// GET into `target_path` (a Windows path), truncated first. When the file cannot be opened no
// request is made and error_code holds the C runtime's errno value for the failure.
HttpResponse CurlDownload(std::string_view url, std::string_view target_path);
// multipart/form-data POST of the file at `file_path`: parts "cache-control:" ("no-cache"),
// "content-type:" ("multipart/form-data") and "file" (file name "data", the file's bytes).
HttpResponse CurlUploadFile(std::string_view url, std::string_view file_path);

// The errno value that the C runtime's file opening sets for a Windows error.
int ErrnoFromWinError(uint32_t win_error);

}  // namespace tool
