/*
 * Covers the WinHTTP transport from the wrapper functions down to its helpers for headers and
 * proxies. Requests go to servers on the local machine, and the tests compare the response, what
 * arrived at the server and, in places, the reported event. Much of it concerns failure: a request
 * without an answer is tried again, may go through the user's proxy, and ends as status 404 with
 * the last error beside it. Changed settings take effect through Apply(), which therefore comes
 * before the request. The closing tests call the header and proxy helpers directly, without a
 * network.
 */
#include "http/win_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "http/proxy_settings.h"
#include "http/win_http_client.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/test_backend.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"
#include "support/test_tls.h"
#include "support/tool_fixture.h"
#include "support/user_proxy.h"

namespace tool {
namespace {

using testing_support::ClosedPort;
using testing_support::LoopbackServer;
using testing_support::RawServer;
using testing_support::SetUserProxy;
using testing_support::TestTls;
using testing_support::TlsIdentity;
using testing_support::ToolTest;

using WinHttpTest = ToolTest;

TEST_F(WinHttpTest, PostSendsItsThreeHeadersAndDecodesUtf8) {
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"name\":\"虚拟化组件\"}", "application/json; charset=UTF-8");
  });
  HttpResponse response = WinHttpPost(server.Url("/v3/pccrv_client_update"), "{\"a\":1}", "");
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, "{\"name\":\"虚拟化组件\"}");
  EXPECT_EQ(response.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.header;
  // The stored header text keeps the blank line that ends it.
  EXPECT_NE(response.header.find("\r\n\r\n"), std::string::npos);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].Header("content-length"), "7");
  EXPECT_EQ(requests[0].Header("vad-access-businessid"), "pc_crv");
  EXPECT_EQ(requests[0].Header("user-agent"), "zenvora_install");
  // No compression is offered, so a server has no reason to send the body encoded.
  EXPECT_FALSE(requests[0].HasHeader("accept-encoding"));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
}

TEST_F(WinHttpTest, PostWithEmptyContentTypeSendsTheHeaderWithoutValue) {
  // Raw bytes are needed here, because the point is that the header is present with nothing after
  // the colon and the space.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  HttpResponse response = WinHttpPost(server.Url("/x"), "{}", "");
  EXPECT_EQ(response.body, "ok");
  std::string sent = server.Received();
  EXPECT_EQ(sent.rfind("POST /x HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nContent-Type: \r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nContent-Length: 2\r\n"), std::string::npos) << sent;
}

// Bodies by charset: GBK goes through the machine's ANSI code page (936 on a fresh emulated
// machine; on Windows the system's, so those rows need a system in code page 936); invalid bytes
// become U+FFFD.
TEST_F(WinHttpTest, BodyIsDecodedByItsCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string expected;
    bool ansi_936 = false;
  };
  // The four GBK bytes are two characters in code page 936 but four invalid sequences in UTF-8, so
  // they turn into four U+FFFD, one for each byte. A lead byte cut off at the end, as in "cut
  // \xD6", gives a single U+FFFD. Charset names are matched regardless of case, as "Utf-8" shows.
  const std::vector<Case> cases = {
      {"text/plain; charset=GBK", "\xD6\xD0\xCE\xC4", "中文", true},
      {"text/plain; charset=gb2312", "\xD6\xD0\xCE\xC4", "中文", true},
      // Without a charset the transport keeps "utf-8": GBK bytes are then not valid text.
      {"text/plain", "\xD6\xD0\xCE\xC4", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"text/plain; charset=Utf-8", "ok \xE4\xB8\xAD", "ok 中"},
      {"text/plain; charset=utf-8", "bad \xFF\xFE end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"text/plain; charset=GBK", "cut \xD6", "cut \xEF\xBF\xBD", true},
  };
  const bool ansi_936 = platform::Machine().ansi_code_page == 936;
  for (const Case& c : cases) {
    // Rows that depend on the ANSI code page are passed over on a machine with another one, since
    // their expected text would not apply.
    if (c.ansi_936 && !ansi_936) continue;
    LoopbackServer server([&](int, const httplib::Request&, httplib::Response& response) {
      response.set_content(c.body, c.content_type);
    });
    HttpResponse response = WinHttpPost(server.Url("/x"), "{}", "");
    EXPECT_EQ(response.body, c.expected) << c.content_type;
  }
}

TEST_F(WinHttpTest, ServerThatNeverAnswersGetsThreeAttemptsThenTimeOut) {
  settings.fallback_receive_timeout = std::chrono::milliseconds(300);
  Apply();
  // The handler needs the server that it is itself passed to, so it reaches it through a pointer
  // captured by reference. The pointer is set before the request is sent, and the handler does not
  // run earlier than that.
  LoopbackServer* self = nullptr;
  LoopbackServer server(
      [&](int, const httplib::Request&, httplib::Response&) { self->WaitForShutdown(); });
  self = &server;
  HttpResponse response = WinHttpPost(server.Url("/v3/pccrv_client_update"), "{}", "");
  // No status line ever arrived; 404 is what the transport reports in that case, and error_code
  // tells it from a real 404.
  EXPECT_EQ(response.http_code, 404);
  EXPECT_EQ(response.error_code, static_cast<int32_t>(kErrorWinHttpTimeout));
  EXPECT_EQ(server.RequestCount(), 3);
  auto events = Events();
  // The three attempts count as one request for reporting, so there is a single event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "-1");
}

TEST_F(WinHttpTest, AnswerAfterFailedAttemptsCarriesNoEarlierError) {
  settings.fallback_receive_timeout = std::chrono::milliseconds(300);
  Apply();
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](int index, const httplib::Request&, httplib::Response& response) {
    // Attempts 0 and 1 hang until the server shuts down, and the third, with index 2, is answered
    // at once. The timeouts of the first two must not remain in error_code.
    if (index < 2) self->WaitForShutdown();
    response.set_content("late", "text/plain");
  });
  self = &server;
  HttpResponse response = WinHttpPost(server.Url("/x"), "{}", "");
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, "late");
}

TEST_F(WinHttpTest, TrickledBodyIsAbandonedBelowTheLowSpeedLimit) {
  settings.low_speed_time = std::chrono::seconds(1);
  settings.low_speed_limit_bytes = 1000;
  Apply();
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    // One byte every 200 ms is about 5 bytes per second against a limit of 1000. Data keeps
    // arriving, so a silent connection is not what ends this; the rate over low_speed_time has to
    // be measured. The provider never calls done(), so without that limit the body would have no
    // end.
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.write("x", 1);
    });
  });
  auto started = std::chrono::steady_clock::now();
  HttpResponse response = WinHttpPost(server.Url("/x"), "{}", "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The header had already arrived, so the status stays 200 and only error_code shows that the
  // body is incomplete. Callers that looked at the status alone would take it for a success.
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, static_cast<int32_t>(kErrorWinHttpTimeout));
  EXPECT_TRUE(response.Failed());
}

TEST_F(WinHttpTest, UnreachableHostUsesTheUsersProxy) {
  // The direct attempt fails; the second goes through the user's proxy.
  LoopbackServer proxy([](int, const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"via\":\"proxy\"}", "application/json");
  });
  SetUserProxy("127.0.0.1:" + std::to_string(proxy.port()));
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v3/pccrv_client_update";
  HttpResponse response = WinHttpPost(url, "{}", "");
  // The proxy is a setting of the user that outlasts the request, so it is cleared before the
  // first check; a failing ASSERT would otherwise leave it in place for later tests.
  SetUserProxy("");
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, "{\"via\":\"proxy\"}");
  auto requests = proxy.Requests();
  // The direct attempt went to the closed port, so the proxy sees exactly one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("vad-access-businessid"), "pc_crv");
}

TEST_F(WinHttpTest, UnreachableHostWithoutProxyFailsWith404AndTheLastError) {
  // Clearing the proxy first leaves the request no other route, whatever the setting was before.
  SetUserProxy("");
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  HttpResponse response = WinHttpPost(url, "{}", "");
  EXPECT_EQ(response.http_code, 404);
  EXPECT_EQ(response.error_code, static_cast<int32_t>(kErrorWinHttpCannotConnect));
}

// With a private authority as ca_file, a server it vouches for answers; one with a certificate of
// another authority or for another name never receives the request, and the request ends with a
// secure failure. Without ca_file the private authority is not trusted either.
TEST_F(WinHttpTest, HttpsTrustsThePrivateAuthorityOfCaFileOnly) {
  const TestTls& tls = TestTls::Get();
  struct Case {
    const char* name;
    const TlsIdentity& identity;
    bool with_ca_file;
    bool trusted;
  };
  const Case cases[] = {
      {"trusted", tls.server, true, true},
      {"other authority", tls.other_ca, true, false},
      {"other name", tls.other_name, true, false},
      {"no ca_file", tls.server, false, false},
  };
  for (const Case& c : cases) {
    // Both branches assign a value, because settings carry over from one row to the next and the
    // last row needs ca_file empty again.
    settings.ca_file = c.with_ca_file ? tls.ca_file : "";
    Apply();
    LoopbackServer server(
        [](int, const httplib::Request&, httplib::Response& response) {
          response.set_content("ok", "text/plain");
        },
        &c.identity);
    // By name: Wine's own certificate check matches no IP address names.
    HttpResponse response =
        WinHttpPost("https://localhost:" + std::to_string(server.port()) + "/x", "{}", "");
    if (c.trusted) {
      EXPECT_EQ(response.http_code, 200) << c.name;
      EXPECT_EQ(response.error_code, 0) << c.name;
      EXPECT_EQ(response.body, "ok") << c.name;
      EXPECT_EQ(server.RequestCount(), 1) << c.name;
    } else {
      EXPECT_EQ(response.http_code, 404) << c.name;
      // Wine's service reports its own refusal of an unknown authority as a secure channel error.
      int32_t error = c.with_ca_file || !testing_support::RunningOnWine()
                          ? static_cast<int32_t>(kErrorWinHttpSecureFailure)
                          : 12157;
      // The different Wine code applies only to the row without ca_file, where the system's own
      // check refuses the server. With ca_file the answer is a secure failure on both platforms.
      EXPECT_EQ(response.error_code, error) << c.name;
      // A count of zero means the refusal came before the request was sent, so neither headers nor
      // body reached the server.
      EXPECT_EQ(server.RequestCount(), 0) << c.name;
    }
  }
}

TEST_F(WinHttpTest, RequestsThatNeverStartReport404) {
  struct Case {
    std::string url;
    std::string method;
    uint32_t error;
  };
  // Only an empty URL or an unsupported method sets an error code. Methods are compared by case,
  // so "Post" is refused like "PUT". The other rows, among them a port above 65535, a missing
  // host, a host of 300 characters and a path of 1401, leave the error at 0, and the 404 is their
  // only sign of failure.
  const std::vector<Case> cases = {
      {"", "POST", 3},
      {"http://127.0.0.1:1/x", "PUT", 87},
      {"http://127.0.0.1:1/x", "Post", 87},
      {"ftp://127.0.0.1/x", "GET", 0},
      {"http:///x", "GET", 0},
      {"http://127.0.0.1:99999/x", "GET", 0},
      {"http://" + std::string(300, 'h') + "/x", "GET", 0},
      {"http://127.0.0.1/" + std::string(1400, 'p'), "GET", 0},
  };
  for (const Case& c : cases) {
    // The client is used directly because the wrapper functions take no method argument.
    WinHttpClient client(c.url);
    client.Request(false, c.method);
    EXPECT_EQ(client.StatusCode(), 404) << c.url.substr(0, 40) << " " << c.method;
    EXPECT_EQ(client.last_error(), c.error) << c.url.substr(0, 40) << " " << c.method;
  }
}

TEST_F(WinHttpTest, DownloadKeepsTheBodyAndReportsProgressToHundred) {
  std::string payload(100000, 'd');
  LoopbackServer server([&](int, const httplib::Request&, httplib::Response& response) {
    response.set_content(payload, "application/octet-stream");
  });
  std::vector<double> progress;
  HttpResponse response = WinHttpDownload(server.Url("/files/z.7z"), "C:\\z.7z",
                                          [&](double percent) { progress.push_back(percent); });
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(platform::ReadWholeFile("C:\\z.7z").value_or(""), payload);
  // At least a first and a last report are required. 0 and 100 are compared exactly, and the
  // values between them may repeat but not fall.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(WinHttpTest, DownloadWithoutContentLengthNeverCallsProgress) {
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    // A chunked answer carries no Content-Length, so there is no total from which to work out a
    // percentage. The provider writes three bytes at offset 0 and finishes when it is called again
    // at offset 3.
    response.set_chunked_content_provider("application/octet-stream",
                                          [](size_t offset, httplib::DataSink& sink) {
                                            if (offset >= 3) {
                                              sink.done();
                                              return true;
                                            }
                                            return sink.write("abc", 3);
                                          });
  });
  int calls = 0;
  HttpResponse response =
      WinHttpDownload(server.Url("/files/c"), "C:\\c.bin", [&](double) { ++calls; });
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(platform::ReadWholeFile("C:\\c.bin").value_or(""), "abc");
}

TEST(WinHttpHeaders, CharsetAndContentLengthByTheirExpressions) {
  std::string headers =
      "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nContent-Type: text/html; "
      "charset=GB_2312-80\r\n\r\n";
  // The value may contain underscores, digits and hyphens, and it ends at the line break.
  EXPECT_EQ(HeaderCharset(headers), "GB_2312-80");
  EXPECT_EQ(HeaderContentLength(headers), 42u);
  // The header name is matched with its exact case, so the lower-case form counts as absent.
  EXPECT_EQ(HeaderContentLength("content-length: 42\r\n"), std::nullopt);
  // 99999999999 does not fit into 32 bits, where the largest value is 4294967295. The result is
  // then empty, not a wrapped number, so a caller treats the length as unknown.
  EXPECT_EQ(HeaderContentLength("Content-Length: 99999999999\r\n"), std::nullopt);
  EXPECT_EQ(HeaderCharset("Content-Type: text/html\r\n"), std::nullopt);
}

TEST(ProxyForRequest, EnvironmentValuesAndBypassList) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme;
    std::string host;
    std::optional<std::string> expected;  // "host:port"
  };
  // A proxy value may have a scheme, credentials or a closing slash, and all three are dropped.
  // Without a port 80 is used, for https too, and a port that is not a number means no proxy at
  // all. In the bypass list "example" covers a.example as an ending, ".b.example" does not, and
  // "*" covers every host.
  const std::vector<Case> cases = {
      {{}, "http", "a.example", std::nullopt},
      {{{"http_proxy", "http://p.example:3128"}}, "http", "a.example", "p.example:3128"},
      {{{"HTTPS_PROXY", "p.example:8443/"}}, "https", "a.example", "p.example:8443"},
      {{{"https_proxy", "p.example"}}, "https", "a.example", "p.example:80"},
      {{{"all_proxy", "http://u:pw@p.example:1"}}, "http", "a.example", "p.example:1"},
      {{{"http_proxy", "p.example:1"}, {"no_proxy", "example"}}, "http", "a.example", std::nullopt},
      {{{"http_proxy", "p.example:1"}, {"no_proxy", ".b.example"}},
       "http",
       "a.example",
       "p.example:1"},
      {{{"http_proxy", "p.example:1"}, {"NO_PROXY", "*"}}, "http", "a.example", std::nullopt},
      {{{"http_proxy", "p.example:notaport"}}, "http", "a.example", std::nullopt},
  };
  for (const Case& c : cases) {
    // The lookup function stands between the code and the real environment, so the table decides
    // alone which variables exist. An unset variable is an empty optional, not an empty string.
    auto proxy = ProxyForRequest(c.scheme, c.host, [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::optional<std::string>() : it->second;
    });
    // Stays empty when no proxy was chosen, so one comparison serves both kinds of row.
    std::optional<std::string> got;
    if (proxy) got = proxy->host + ":" + std::to_string(proxy->port);
    EXPECT_EQ(got, c.expected) << (c.env.empty() ? "" : c.env.begin()->second);
  }
}

}  // namespace
}  // namespace tool
