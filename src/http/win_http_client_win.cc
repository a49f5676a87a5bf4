// The fallback transport on the Windows HTTP service (winhttp.dll), synchronous.
//
// Trust: without a ca_file setting the service's own certificate checks apply. With one (a
// private authority the system does not know), the service is told to ignore only an unknown
// authority, and the chain is verified here with OpenSSL against the system's authorities plus the
// file's, with the host name or address, before any request byte goes out:
// - on a connection of our own, a TLS handshake that sends nothing else, before the service
//   connects (Wine's service sends the request even when its handle is closed in the callback);
// - on the service's own connection, in the SENDING_REQUEST callback, which closes the request
//   handle to abort the send when the certificate it holds is not trusted.
// Either failure ends the request with 12175 (secure failure).
// Winsock before <windows.h>, which comes before the headers that need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "http/tls_trust.h"
#include "http/win_http_client.h"
#include "platform/win32_util_win.h"
#include "settings/settings.h"

namespace tool {
namespace {

struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

DWORD Milliseconds(std::chrono::milliseconds ms) { return static_cast<DWORD>(ms.count()); }

// The thread's last error as the service's number: Wine's service passes some socket errors
// through where Windows reports its own.
DWORD ServiceError() {
  DWORD error = GetLastError();
  switch (error) {
    case WSAETIMEDOUT:
      return kErrorWinHttpTimeout;
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return kErrorWinHttpCannotConnect;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return kErrorWinHttpConnectionError;
    default:
      return error;
  }
}

// A header text of the service as UTF-8 (the first call gives the size).
std::string QueryHeaderText(HINTERNET request, DWORD info_level) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info_level, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::string();
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info_level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::string();
  }
  text.resize(size / sizeof(wchar_t));
  return platform::win32::Narrow(text);
}

// ---- Trust of a private authority ---------------------------------------------------------

struct X509Stack {
  STACK_OF(X509) * stack = sk_X509_new_null();
  ~X509Stack() { sk_X509_pop_free(stack, X509_free); }
};

X509* ToX509(const CERT_CONTEXT* cert) {
  const unsigned char* der = cert->pbCertEncoded;
  return d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
}

// The certificate the service's connection holds, with the others its store carries (the
// intermediates the server sent), against the trust store and the host of the request's URL
// (which a redirect may have changed; Wine answers no URL there, and the first host is taken:
// a redirect to another host then fails the check, which is the safe side).
bool ServiceCertificateTrusted(HINTERNET request, const std::string& first_host,
                               const std::string& ca_file) {
  const CERT_CONTEXT* cert = nullptr;
  DWORD size = sizeof(cert);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
      cert == nullptr) {
    return false;
  }
  std::unique_ptr<X509, decltype(&X509_free)> leaf(ToX509(cert), &X509_free);
  X509Stack intermediates;
  if (cert->hCertStore != nullptr) {
    const CERT_CONTEXT* other = nullptr;
    while ((other = CertEnumCertificatesInStore(cert->hCertStore, other)) != nullptr) {
      if (CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, other->pCertInfo)) continue;
      if (X509* x509 = ToX509(other)) sk_X509_push(intermediates.stack, x509);
    }
  }
  CertFreeCertificateContext(cert);

  // A buffer of the longest URL the transport takes (host 260, path 1300) and more.
  std::wstring url(4096, L'\0');
  DWORD url_size = static_cast<DWORD>(url.size() * sizeof(wchar_t));
  std::string host = first_host;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &url_size)) {
    url.resize(url_size / sizeof(wchar_t));
    auto parts = SplitRequestUrl(platform::win32::Narrow(url));
    if (!parts) return false;
    host = parts->host;
  }
  return ServerCertificateTrusted(leaf.get(), intermediates.stack, host, ca_file);
}

struct TrustCheck {
  std::string host;
  std::string ca_file;
  bool rejected = false;
};

void CALLBACK OnSendingRequest(HINTERNET request, DWORD_PTR context, DWORD status, void*, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
  auto* check = reinterpret_cast<TrustCheck*>(context);
  if (ServiceCertificateTrusted(request, check->host, check->ca_file)) return;
  check->rejected = true;
  WinHttpCloseHandle(request);
}

struct SocketCloser {
  void operator()(SOCKET* s) const {
    closesocket(*s);
    delete s;
  }
};

// A TCP connection to host:port within the connect time-out; nothing when none is made.
std::unique_ptr<SOCKET, SocketCloser> ConnectTcp(const RequestUrl& url,
                                                 std::chrono::milliseconds timeout) {
  addrinfoW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  std::string host = url.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfoW* found = nullptr;
  if (GetAddrInfoW(platform::win32::Wide(host).c_str(), std::to_wstring(url.port).c_str(), &hints,
                   &found) != 0) {
    return nullptr;
  }
  std::unique_ptr<addrinfoW, decltype(&FreeAddrInfoW)> addresses(found, &FreeAddrInfoW);
  for (addrinfoW* a = found; a != nullptr; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    std::unique_ptr<SOCKET, SocketCloser> owned(new SOCKET(s));
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval wait{static_cast<long>(timeout.count() / 1000),
                 static_cast<long>(timeout.count() % 1000 * 1000)};
    if (select(0, nullptr, &writable, &failed, timeout.count() > 0 ? &wait : nullptr) != 1 ||
        !FD_ISSET(s, &writable)) {
      continue;
    }
    non_blocking = 0;
    ioctlsocket(s, FIONBIO, &non_blocking);
    DWORD receive = Milliseconds(timeout);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive),
               sizeof(receive));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&receive),
               sizeof(receive));
    return owned;
  }
  return nullptr;
}

enum class Handshake { kTrusted, kUntrusted, kNoConnection };

// A TLS handshake of our own with the server, closed without sending anything else, whose chain
// must be trusted before the service may send the request.
Handshake CheckServerBeforeSending(const RequestUrl& url, const Settings& settings) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Handshake::kNoConnection;
  std::unique_ptr<void, void (*)(void*)> wsa_cleanup(&wsa, [](void*) { WSACleanup(); });
  auto socket = ConnectTcp(url, settings.fallback_connect_timeout);
  if (!socket) return Handshake::kNoConnection;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            &SSL_CTX_free);
  if (!context) return Handshake::kUntrusted;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(*socket)) != 1) return Handshake::kUntrusted;
  if (url.host.front() != '[' && url.host.find_first_not_of("0123456789.") != std::string::npos)
    SSL_set_tlsext_host_name(ssl.get(), url.host.c_str());
  if (SSL_connect(ssl.get()) != 1) return Handshake::kUntrusted;
  std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(ssl.get()),
                                                   &X509_free);
  bool trusted = ServerCertificateTrusted(leaf.get(), SSL_get_peer_cert_chain(ssl.get()), url.host,
                                          settings.ca_file);
  SSL_shutdown(ssl.get());
  return trusted ? Handshake::kTrusted : Handshake::kUntrusted;
}

// ---- The user's proxy -------------------------------------------------------------------------

struct IeProxyConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  IeProxyConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
  ~IeProxyConfig() {
    if (lpszAutoConfigUrl) GlobalFree(lpszAutoConfigUrl);
    if (lpszProxy) GlobalFree(lpszProxy);
    if (lpszProxyBypass) GlobalFree(lpszProxyBypass);
  }
};

}  // namespace

// The handles of one request: the session and connection stay, each attempt has its own request
// handle so that a retry never goes out on the connection of an attempt that got no answer.
struct WinHttpClient::Backend {
  Backend(WinHttpClient& client, const RequestUrl& request_url)
      : self(client), url(request_url), settings(CurrentSettings()) {}

  WinHttpClient& self;
  const RequestUrl& url;
  Settings settings;
  Internet session;
  Internet connection;
  bool proxy_taken_up = false;
  std::wstring proxy_name, proxy_bypass;  // the user's proxy, once taken up
  TrustCheck trust;

  bool secure() const { return url.scheme == "https"; }
  bool own_trust() const { return secure() && !settings.ca_file.empty(); }

  bool Open() { return OpenSession(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY); }

  // A session (the system's default proxy, or the user's one once taken up) and its connection.
  bool OpenSession(DWORD access) {
    const wchar_t* name = access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy_name.c_str() : nullptr;
    const wchar_t* bypass = name && !proxy_bypass.empty() ? proxy_bypass.c_str() : nullptr;
    connection.reset();
    session.reset(WinHttpOpen(L"zenvora_install", access, name ? name : WINHTTP_NO_PROXY_NAME,
                              bypass ? bypass : WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      self.last_error_ = ServiceError();
      return false;
    }
    WinHttpSetTimeouts(session.get(), 0, Milliseconds(settings.fallback_connect_timeout),
                       Milliseconds(settings.fallback_send_timeout),
                       Milliseconds(settings.fallback_receive_timeout));
    // The wait for the answer's headers has its own time-out (90 s by default): the receive one.
    DWORD receive = Milliseconds(settings.fallback_receive_timeout);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive,
                     sizeof(receive));
    connection.reset(WinHttpConnect(session.get(), platform::win32::Wide(url.host).c_str(),
                                    static_cast<INTERNET_PORT>(url.port), 0));
    trust.host = url.host;
    trust.ca_file = settings.ca_file;
    return connection != nullptr;
  }

  Internet OpenRequest(const std::string& method) {
    Internet request(WinHttpOpenRequest(connection.get(), platform::win32::Wide(method).c_str(),
                                        platform::win32::Wide(url.path).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return request;
    if (own_trust()) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
      WinHttpSetStatusCallback(request.get(), OnSendingRequest, WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                               0);
    }
    if (!self.extra_headers_.empty()) {
      std::wstring headers = platform::win32::Wide(self.extra_headers_);
      // Added as they are: an empty Content-Type stays in the request.
      if (!WinHttpAddRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        self.last_error_ = ServiceError();
      }
    }
    return request;
  }

  bool Send(Internet& request) {
    void* body = self.body_.empty() ? WINHTTP_NO_REQUEST_DATA : self.body_.data();
    DWORD length = static_cast<DWORD>(self.body_.size());
    trust.rejected = false;
    bool sent = WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length,
                                   length, reinterpret_cast<DWORD_PTR>(&trust));
    DWORD error = sent ? 0 : ServiceError();
    if (trust.rejected) {
      request.release();  // the callback closed it
      self.last_error_ = kErrorWinHttpSecureFailure;
      return false;
    }
    if (!sent) self.last_error_ = error;
    return sent;
  }

  // After a failed direct send: the user's proxy settings, a script's answer or a fixed proxy,
  // for the next attempts. The proxy is the session's (named-proxy access): Wine ignores
  // WINHTTP_OPTION_PROXY on a request handle.
  void TakeUpUserProxy() {
    proxy_taken_up = true;
    IeProxyConfig config;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
      self.last_error_ = ServiceError();
      return;
    }
    if (config.lpszAutoConfigUrl != nullptr) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
      options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      if (!WinHttpGetProxyForUrl(session.get(), platform::win32::Wide(self.url_).c_str(), &options,
                                 &info)) {
        self.last_error_ = ServiceError();
        return;
      }
      if (info.lpszProxy) proxy_name = info.lpszProxy;
      if (info.lpszProxyBypass) proxy_bypass = info.lpszProxyBypass;
      if (info.lpszProxy) GlobalFree(info.lpszProxy);
      if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    } else if (config.lpszProxy != nullptr) {
      proxy_name = config.lpszProxy;
      if (config.lpszProxyBypass) proxy_bypass = config.lpszProxyBypass;
    }
    if (!proxy_name.empty()) OpenSession(WINHTTP_ACCESS_TYPE_NAMED_PROXY);
  }

  // One attempt; true when the request has ended (an answer arrived or trust failed).
  bool RunAttempt(const std::string& method, bool is_download) {
    Attempt attempt = self.StartAttempt(is_download);
    if (own_trust() && proxy_name.empty()) {
      if (CheckServerBeforeSending(url, settings) == Handshake::kUntrusted) {
        self.last_error_ = kErrorWinHttpSecureFailure;
        return true;
      }
    }
    Internet request = OpenRequest(method);
    if (!request) return true;  // like a failed connect: the request stops, no error recorded
    if (!Send(request)) {
      if (self.last_error_ == kErrorWinHttpSecureFailure && trust.rejected) return true;
      if (!proxy_taken_up) TakeUpUserProxy();
      return false;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
      self.last_error_ = ServiceError();
      return false;
    }
    self.TakeHeaders(QueryHeaderText(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF));
    self.status_code_text_ = QueryHeaderText(request.get(), WINHTTP_QUERY_STATUS_CODE);
    ReadBody(request.get(), attempt);
    self.FinishBody(attempt, is_download);
    return true;
  }

  void ReadBody(HINTERNET request, Attempt& attempt) {
    std::vector<char> buffer(10240);
    while (true) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) {
        self.last_error_ = ServiceError();
        return;
      }
      if (available == 0) return;
      if (available > buffer.size()) buffer.resize(std::max<size_t>(available, buffer.size() * 2));
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer.data(), available, &read)) {
        self.last_error_ = ServiceError();
        return;
      }
      if (read == 0) return;
      if (!self.Receive(attempt, buffer.data(), read)) {
        self.last_error_ = attempt.cancel_error;
        return;
      }
    }
  }
};

void WinHttpClient::Perform(const RequestUrl& url, const std::string& method, bool is_download) {
  Backend backend(*this, url);
  if (!backend.Open()) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (backend.RunAttempt(method, is_download)) break;
  }
}

}  // namespace tool
