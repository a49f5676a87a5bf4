#include "http/win_http_client.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <regex>

#include "http/tls_trust.h"
#include "platform/ansi_text.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "settings/settings.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHostLength = 260;
constexpr size_t kMaxPathLength = 1300;

// The pieces WinHttpCrackUrl gives; nothing when the URL does not split.
struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  std::string path;  // path and query, "/" at least
};

std::optional<UrlParts> CrackUrl(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = platform::AsciiLower(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  size_t path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  parts.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  if (parts.path.front() == '?') parts.path.insert(0, "/");
  parts.port = parts.scheme == "https" ? 443 : 80;
  if (size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parts.port);
    if (error != std::errc() || end != port.data() + port.size() || parts.port <= 0 ||
        parts.port > 65535) {
      return std::nullopt;
    }
    authority = authority.substr(0, port_colon);
  }
  parts.host = std::string(authority);
  if (parts.host.empty() || parts.host.size() > kMaxHostLength ||
      parts.path.size() > kMaxPathLength) {
    return std::nullopt;
  }
  return parts;
}

// "Name: value" lines of a CRLF header block.
httplib::Headers ParseHeaderBlock(std::string_view block) {
  httplib::Headers headers;
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

// The raw CRLF header text as the Windows service gives it: status line, headers, empty line.
std::string RawHeaderText(const httplib::Response& response) {
  std::string text = response.version + " " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  text += "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text;
}

bool IsSendFailure(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::BindIPAddress:
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
    case httplib::Error::Write:
      return true;
    default:
      return false;
  }
}

uint32_t WinErrorOf(httplib::Error error, bool timed_out) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
      return kErrorWinHttpCannotConnect;
    case httplib::Error::ConnectionTimeout:
      return kErrorWinHttpTimeout;
    case httplib::Error::Read:
      return timed_out ? kErrorWinHttpTimeout : kErrorWinHttpConnectionError;
    case httplib::Error::Write:
      return kErrorWinHttpConnectionError;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return kErrorWinHttpSecureFailure;
    case httplib::Error::ExceedRedirectCount:
      return kErrorWinHttpRedirectFailed;
    case httplib::Error::Compression:
    case httplib::Error::UnsupportedMultipartBoundaryChars:
      return kErrorWinHttpInvalidServerResponse;
    case httplib::Error::Canceled:
      return kErrorWinHttpOperationCancelled;
    default:
      return kErrorWinHttpInternal;
  }
}

const std::regex kCharsetPattern("charset=([A-Za-z0-9\\-_]+)");
const std::regex kContentLengthPattern("Content-Length: ([0-9]+)");

}  // namespace

std::optional<std::string> HeaderCharset(const std::string& raw_headers) {
  std::smatch match;
  if (!std::regex_search(raw_headers, match, kCharsetPattern)) return std::nullopt;
  return match[1].str();
}

std::optional<uint32_t> HeaderContentLength(const std::string& raw_headers) {
  std::smatch match;
  if (!std::regex_search(raw_headers, match, kContentLengthPattern)) return std::nullopt;
  std::string digits = match[1].str();
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The connection of one request: the split URL and the client that reaches its host.
struct WinHttpClient::Target {
  UrlParts url;
  std::unique_ptr<httplib::Client> client;
};

// Bookkeeping of one attempt while its answer arrives.
struct WinHttpClient::Attempt {
  Settings settings;
  uint64_t body_limit = 0;
  bool headers_received = false;
  uint32_t cancel_error = 0;  // why the body was refused, when it was
  uint64_t received = 0;
  Clock::time_point window_start = Clock::now();
  uint64_t window_bytes = 0;
};

WinHttpClient::WinHttpClient(std::string url) : url_(std::move(url)) {}

WinHttpClient::~WinHttpClient() = default;

int32_t WinHttpClient::StatusCode() const {
  int32_t code = 0;
  auto [end, error] = std::from_chars(status_code_text_.data(),
                                      status_code_text_.data() + status_code_text_.size(), code);
  if (status_code_text_.empty() || error != std::errc()) return 404;
  return code;
}

void WinHttpClient::Request(bool is_download, std::string_view method) {
  if (url_.empty()) {
    last_error_ = platform::kErrorPathNotFound;
    return;
  }
  std::string verb;
  if (method == "get" || method == "GET") verb = "GET";
  if (method == "post" || method == "POST") verb = "POST";
  if (verb.empty()) {
    last_error_ = platform::kErrorInvalidParameter;
    return;
  }
  auto parts = CrackUrl(url_);
  if (!parts) return;

  Settings settings = CurrentSettings();
  Target target{*parts, nullptr};
  try {
    target.client = std::make_unique<httplib::Client>(parts->scheme + "://" + parts->host + ":" +
                                                      std::to_string(parts->port));
  } catch (const std::exception&) {
    return;  // the client could not be made: like a failed connect, no error is recorded
  }
  if (!target.client->is_valid()) return;
  auto to_timeval = [](std::chrono::milliseconds ms) {
    return std::pair<time_t, time_t>(ms.count() / 1000, (ms.count() % 1000) * 1000);
  };
  auto [connect_s, connect_us] = to_timeval(settings.fallback_connect_timeout);
  auto [send_s, send_us] = to_timeval(settings.fallback_send_timeout);
  auto [receive_s, receive_us] = to_timeval(settings.fallback_receive_timeout);
  target.client->set_connection_timeout(connect_s, connect_us);
  target.client->set_write_timeout(send_s, send_us);
  target.client->set_read_timeout(receive_s, receive_us);
  target.client->set_follow_location(true);
  target.client->set_decompress(false);
  if (parts->scheme == "https") {
    target.client->enable_server_certificate_verification(true);
    target.client->set_ca_cert_store(NewTrustStore(settings.ca_file));
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    if (RunAttempt(target, verb, is_download)) break;
  }
}

// One attempt; true when the request has ended (an answer arrived), false to try again.
bool WinHttpClient::RunAttempt(Target& target, const std::string& method, bool is_download) {
  // Each attempt starts clean, so that an answer after a failed attempt is not reported with the
  // earlier attempt's error.
  last_error_ = 0;
  raw_body_.clear();
  Attempt attempt{CurrentSettings()};
  attempt.body_limit =
      is_download ? attempt.settings.max_download_bytes : attempt.settings.max_answer_bytes;

  httplib::Request request;
  request.method = method;
  request.path = target.url.path;
  request.headers = ParseHeaderBlock(extra_headers_);
  request.headers.emplace("User-Agent", "zenvora_install");
  request.body = body_;
  request.response_handler = [&](const httplib::Response& response) {
    attempt.headers_received = true;
    TakeHeaders(RawHeaderText(response));
    status_code_text_ = std::to_string(response.status);
    return true;
  };
  request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    return Receive(attempt, data, size);
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  Clock::time_point started = Clock::now();
  bool sent = target.client->send(request, response, error);
  if (sent) {
    if (progress_ && content_length_ > 0) progress_(attempt.received * 100.0 / content_length_);
    if (!is_download) Decode();
    return true;
  }
  if (attempt.cancel_error != 0) {
    last_error_ = attempt.cancel_error;
  } else {
    bool timed_out = Clock::now() - started >= attempt.settings.fallback_receive_timeout;
    last_error_ = WinErrorOf(error, timed_out);
  }
  if (attempt.headers_received) {
    // The answer began but its body broke off: the request ends with what arrived, and the error.
    if (progress_ && content_length_ > 0) progress_(attempt.received * 100.0 / content_length_);
    if (!is_download) Decode();
    return true;
  }
  if (IsSendFailure(error) && !proxy_) {
    // The direct send failed: take up the user's proxy for the next attempts.
    proxy_ = ProxyForRequest(target.url.scheme, target.url.host);
    if (proxy_) target.client->set_proxy(proxy_->host, proxy_->port);
  }
  return false;
}

void WinHttpClient::TakeHeaders(const std::string& raw_headers) {
  response_headers_ = raw_headers;
  if (auto charset = HeaderCharset(raw_headers)) charset_ = *charset;
  content_length_ = HeaderContentLength(raw_headers).value_or(0);
}

bool WinHttpClient::Receive(Attempt& attempt, const char* data, size_t size) {
  const Settings& settings = attempt.settings;
  if (progress_ && content_length_ > 0) progress_(attempt.received * 100.0 / content_length_);
  if (raw_body_.size() + size > attempt.body_limit) {
    attempt.cancel_error = platform::kErrorNotEnoughMemory;
    return false;
  }
  raw_body_.append(data, size);
  attempt.received += size;
  // A body that trickles in slower than the low-speed limit is abandoned like a silent one.
  attempt.window_bytes += size;
  auto now = Clock::now();
  if (settings.low_speed_time.count() > 0 &&
      now - attempt.window_start >= settings.low_speed_time) {
    if (attempt.window_bytes <
        uint64_t{settings.low_speed_limit_bytes} * settings.low_speed_time.count()) {
      attempt.cancel_error = kErrorWinHttpTimeout;
      return false;
    }
    attempt.window_start = now;
    attempt.window_bytes = 0;
  }
  return true;
}

void WinHttpClient::Decode() {
  uint32_t ansi = platform::Machine().ansi_code_page;
  bool utf8 = platform::AsciiLower(charset_.substr(0, 5)) == "utf-8";
  auto decoded = platform::CodePageToUtf8(utf8 ? platform::kCodePageUtf8 : ansi, raw_body_);
  if (!decoded) decoded = platform::CodePageToUtf8(ansi, raw_body_);
  decoded_body_ = decoded.value_or(std::string());
}

}  // namespace tool
