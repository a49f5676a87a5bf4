/*
 * Holds what both backends of the fallback transport share: splitting the URL, reading the raw
 * header text, collecting the body and decoding it. Request checks its input and hands over to
 * Perform, which for each attempt calls StartAttempt, then TakeHeaders once headers arrive,
 * Receive for the pieces of the body and FinishBody at the end. TakeHeaders must come before
 * Receive and Decode, which rely on the length and charset it stores.
 */
#include "http/win_http_client.h"

#include <charconv>
#include <regex>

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

const std::regex kCharsetPattern("charset=([A-Za-z0-9\\-_]+)");
const std::regex kContentLengthPattern("Content-Length: ([0-9]+)");

}  // namespace

std::optional<RequestUrl> SplitRequestUrl(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  RequestUrl parts;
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
  // A length above 4294967295 does not fit and counts as absent; TakeHeaders then stores 0, which
  // turns progress calls off.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

WinHttpClient::WinHttpClient(std::string url) : url_(std::move(url)) {}

WinHttpClient::~WinHttpClient() = default;

int32_t WinHttpClient::StatusCode() const {
  int32_t code = 0;
  auto [end, error] = std::from_chars(status_code_text_.data(),
                                      status_code_text_.data() + status_code_text_.size(), code);
  // This 404 can also mean that no server answered; last_error() helps to tell the two apart.
  if (status_code_text_.empty() || error != std::errc()) return 404;
  return code;
}

void WinHttpClient::Request(bool is_download, std::string_view method) {
  if (url_.empty()) {
    last_error_ = platform::kErrorPathNotFound;
    return;
  }
  std::string verb;
  // Only these spellings pass; "Get" leaves the verb empty and is refused below.
  if (method == "get" || method == "GET") verb = "GET";
  if (method == "post" || method == "POST") verb = "POST";
  if (verb.empty()) {
    last_error_ = platform::kErrorInvalidParameter;
    return;
  }
  // A URL that does not split stops the request without an error, as a failed split does.
  if (auto parts = SplitRequestUrl(url_)) Perform(*parts, verb, is_download);
}

WinHttpClient::Attempt WinHttpClient::StartAttempt(bool is_download) {
  last_error_ = 0;
  // Without this, a retry would append its body to the piece left by the attempt before.
  raw_body_.clear();
  Settings settings = CurrentSettings();
  Attempt attempt;
  attempt.body_limit = is_download ? settings.max_download_bytes : settings.max_answer_bytes;
  attempt.low_speed_limit_bytes = settings.low_speed_limit_bytes;
  attempt.low_speed_time = settings.low_speed_time;
  attempt.window_start = Clock::now();
  return attempt;
}

void WinHttpClient::TakeHeaders(const std::string& raw_headers) {
  response_headers_ = raw_headers;
  // An answer that names no charset leaves the stored one in place, "utf-8" at first.
  if (auto charset = HeaderCharset(raw_headers)) charset_ = *charset;
  content_length_ = HeaderContentLength(raw_headers).value_or(0);
}

bool WinHttpClient::Receive(Attempt& attempt, const char* data, size_t size) {
  // Reports the bytes kept before this piece; FinishBody makes the call that includes the last
  // one.
  if (progress_ && content_length_ > 0) progress_(attempt.received * 100.0 / content_length_);
  // Tested before appending, so the limit is never exceeded: with 900 of 1000 bytes held, a piece
  // of 100 fits and one of 101 is refused whole.
  if (raw_body_.size() + size > attempt.body_limit) {
    attempt.cancel_error = platform::kErrorNotEnoughMemory;
    return false;
  }
  raw_body_.append(data, size);
  attempt.received += size;
  // A body that trickles in slower than the low-speed limit is abandoned like a silent one.
  attempt.window_bytes += size;
  auto now = Clock::now();
  // Checked only when a piece arrives. With a limit of 100 bytes and a time of 30 s, a window that
  // has lasted 30 s must hold at least 3000 bytes; a time of 0 turns the check off.
  if (attempt.low_speed_time.count() > 0 && now - attempt.window_start >= attempt.low_speed_time) {
    if (attempt.window_bytes <
        uint64_t{attempt.low_speed_limit_bytes} * attempt.low_speed_time.count()) {
      attempt.cancel_error = kErrorWinHttpTimeout;
      return false;
    }
    attempt.window_start = now;
    attempt.window_bytes = 0;
  }
  return true;
}

void WinHttpClient::FinishBody(const Attempt& attempt, bool is_download) {
  if (progress_ && content_length_ > 0) progress_(attempt.received * 100.0 / content_length_);
  if (!is_download) Decode();
}

void WinHttpClient::Decode() {
  uint32_t ansi = platform::Machine().ansi_code_page;
  // Just the first five characters count, in either case; any other charset, such as "gbk", is
  // read in the machine's ANSI code page.
  bool utf8 = platform::AsciiLower(charset_.substr(0, 5)) == "utf-8";
  auto decoded = platform::CodePageToUtf8(utf8 ? platform::kCodePageUtf8 : ansi, raw_body_);
  // Bytes that do not decode get a second try as ANSI text; if that fails too, the decoded body is
  // empty and last_error_ is unchanged.
  if (!decoded) decoded = platform::CodePageToUtf8(ansi, raw_body_);
  decoded_body_ = decoded.value_or(std::string());
}

}  // namespace tool
