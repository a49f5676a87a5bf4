// The fallback HTTP transport: one request per object, made with a second HTTP stack that shares
// nothing with libcurl. On Windows it is the Windows HTTP service (win_http_client_win.cc); on
// Linux a stand-in on cpp-httplib keeps its behaviour (win_http_client_linux.cc): up to three
// attempts in a row, the user's proxy taken up after a failed send, the answer's charset and length
// found in the raw header text by regular expression, the whole body kept in memory, and Windows
// error numbers (12002 time-out, 12029 cannot connect, 12030 connection error, 12175 secure
// failure, ...) as the record of what went wrong. What both share is written once, in
// win_http_client.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// Windows error numbers of the HTTP service.
inline constexpr uint32_t kErrorWinHttpTimeout = 12002;
inline constexpr uint32_t kErrorWinHttpInternal = 12004;
inline constexpr uint32_t kErrorWinHttpOperationCancelled = 12017;
inline constexpr uint32_t kErrorWinHttpCannotConnect = 12029;
inline constexpr uint32_t kErrorWinHttpConnectionError = 12030;
inline constexpr uint32_t kErrorWinHttpInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorWinHttpRedirectFailed = 12156;
inline constexpr uint32_t kErrorWinHttpSecureFailure = 12175;

// A request URL as the transport splits it.
struct RequestUrl {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  std::string path;  // path and query, "/" at least
};

// Nothing when the URL does not split, or its host is longer than 260 or its path than 1300
// characters (the service's limits).
std::optional<RequestUrl> SplitRequestUrl(std::string_view url);

// Receives the percentage of the body received so far (0 to 100).
using ProgressCallback = std::function<void(double percent)>;

class WinHttpClient {
 public:
  explicit WinHttpClient(std::string url);
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // A CRLF-separated header block added to every attempt.
  void set_extra_headers(std::string block) { extra_headers_ = std::move(block); }
  void set_body(std::string body) { body_ = std::move(body); }
  void set_progress(ProgressCallback progress) { progress_ = std::move(progress); }

  // Performs the request with `method` ("GET"/"POST", also in lower case). For a download the body
  // is kept raw; otherwise it is also decoded by its charset into decoded_body().
  void Request(bool is_download, std::string_view method);

  const std::string& response_headers() const { return response_headers_; }
  const std::string& status_code_text() const { return status_code_text_; }
  const std::string& charset() const { return charset_; }
  uint32_t content_length() const { return content_length_; }
  const std::string& raw_body() const { return raw_body_; }
  const std::string& decoded_body() const { return decoded_body_; }  // UTF-8
  uint32_t last_error() const { return last_error_; }
  // The status code as a number; 404 when none was received.
  int32_t StatusCode() const;

 private:
  // What one backend needs beyond this class: the connection, its proxy, its handles.
  struct Backend;

  // The body of one attempt while it arrives: its limit and the low-speed window.
  struct Attempt {
    uint64_t body_limit = 0;
    uint32_t low_speed_limit_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    uint32_t cancel_error = 0;  // why the body was refused, when it was
    uint64_t received = 0;
    std::chrono::steady_clock::time_point window_start;
    uint64_t window_bytes = 0;
  };

  // The backend's request, once the URL and the method passed (one definition per OS).
  void Perform(const RequestUrl& url, const std::string& method, bool is_download);
  // Each attempt starts clean, so that an answer after a failed attempt is not reported with the
  // earlier attempt's error.
  Attempt StartAttempt(bool is_download);
  void TakeHeaders(const std::string& raw_headers);
  // Keeps a piece of the body; false (with attempt.cancel_error) when the body must be abandoned.
  bool Receive(Attempt& attempt, const char* data, size_t size);
  // The last progress call, and the body decoded unless it is a download.
  void FinishBody(const Attempt& attempt, bool is_download);
  void Decode();

  std::string url_;
  std::string extra_headers_;
  std::string body_;
  ProgressCallback progress_;

  std::string response_headers_;
  std::string status_code_text_;
  std::string charset_ = "utf-8";
  uint32_t content_length_ = 0;
  std::string raw_body_;
  std::string decoded_body_;
  uint32_t last_error_ = 0;
};

// The raw header text's charset and Content-Length by the transport's two expressions.
std::optional<std::string> HeaderCharset(const std::string& raw_headers);
std::optional<uint32_t> HeaderContentLength(const std::string& raw_headers);

}  // namespace tool
