// The fallback transport's stand-in on this host: cpp-httplib, with the Windows service's errors.
#include <httplib.h>

#include "http/proxy_settings.h"
#include "http/tls_trust.h"
#include "http/win_http_client.h"
#include "settings/settings.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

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

std::pair<time_t, time_t> ToTimeval(std::chrono::milliseconds ms) {
  return {ms.count() / 1000, (ms.count() % 1000) * 1000};
}

}  // namespace

// The connection of one request: the split URL, the client that reaches its host and the proxy
// taken up after a failed send.
struct WinHttpClient::Backend {
  WinHttpClient& self;
  const RequestUrl& url;
  Settings settings;
  std::unique_ptr<httplib::Client> client;
  std::optional<ProxyServer> proxy;

  bool Open() {
    try {
      client = std::make_unique<httplib::Client>(url.scheme + "://" + url.host + ":" +
                                                 std::to_string(url.port));
    } catch (const std::exception&) {
      return false;  // the client could not be made: like a failed connect, no error is recorded
    }
    if (!client->is_valid()) return false;
    auto [connect_s, connect_us] = ToTimeval(settings.fallback_connect_timeout);
    auto [send_s, send_us] = ToTimeval(settings.fallback_send_timeout);
    auto [receive_s, receive_us] = ToTimeval(settings.fallback_receive_timeout);
    client->set_connection_timeout(connect_s, connect_us);
    client->set_write_timeout(send_s, send_us);
    client->set_read_timeout(receive_s, receive_us);
    client->set_follow_location(true);
    client->set_decompress(false);
    if (url.scheme == "https") {
      client->enable_server_certificate_verification(true);
      client->set_ca_cert_store(NewTrustStore(settings.ca_file));
    }
    return true;
  }

  // One attempt; true when the request has ended (an answer arrived), false to try again.
  bool RunAttempt(const std::string& method, bool is_download) {
    Attempt attempt = self.StartAttempt(is_download);
    bool headers_received = false;
    httplib::Request request;
    request.method = method;
    request.path = url.path;
    request.headers = ParseHeaderBlock(self.extra_headers_);
    request.headers.emplace("User-Agent", "zenvora_install");
    request.body = self.body_;
    request.response_handler = [&](const httplib::Response& response) {
      headers_received = true;
      self.TakeHeaders(RawHeaderText(response));
      self.status_code_text_ = std::to_string(response.status);
      return true;
    };
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      return self.Receive(attempt, data, size);
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    Clock::time_point started = Clock::now();
    if (client->send(request, response, error)) {
      self.FinishBody(attempt, is_download);
      return true;
    }
    if (attempt.cancel_error != 0) {
      self.last_error_ = attempt.cancel_error;
    } else {
      bool timed_out = Clock::now() - started >= settings.fallback_receive_timeout;
      self.last_error_ = WinErrorOf(error, timed_out);
    }
    if (headers_received) {
      // The answer began but its body broke off: the request ends with what arrived, and the error.
      self.FinishBody(attempt, is_download);
      return true;
    }
    if (IsSendFailure(error) && !proxy) {
      // The direct send failed: take up the user's proxy for the next attempts.
      proxy = ProxyForRequest(url.scheme, url.host);
      if (proxy) client->set_proxy(proxy->host, proxy->port);
    }
    return false;
  }
};

void WinHttpClient::Perform(const RequestUrl& url, const std::string& method, bool is_download) {
  Backend backend{*this, url, CurrentSettings(), nullptr, std::nullopt};
  if (!backend.Open()) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (backend.RunAttempt(method, is_download)) break;
  }
}

}  // namespace tool
