/*
 * Drives the libcurl calls for posting, downloading and uploading against servers on the local
 * machine. A call is judged from up to three sides: the HttpResponse it returns, the request the
 * server received, and the cgi_monitor event it leaves behind. LoopbackServer records parsed
 * requests, while RawServer keeps the bytes as sent, for checks on order and spelling. The last
 * test stands apart and covers the translation of Windows error codes into errno values.
 */
#include "http/curl_http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "support/loopback_server.h"
#include "platform/files.h"
#include "support/raw_server.h"
#include "support/tool_fixture.h"

namespace tool {
namespace {

using testing_support::LoopbackServer;
using testing_support::ToolTest;

void AnswerOk(int, const httplib::Request&, httplib::Response& response) {
  response.set_content(R"({"code":0})", "application/json");
}

using CurlHttpTest = ToolTest;

TEST_F(CurlHttpTest, PostSendsLengthAndBusinessIdButNoContentType) {
  LoopbackServer server(AnswerOk);
  // The empty body is the edge case: it still has to be sent as a POST with a Content-Length of 0.
  for (std::string body : {std::string(R"({"a":1})"), std::string()}) {
    HttpResponse response = CurlPost(server.Url("/v3/pccrv_client_update"), body);
    EXPECT_EQ(response.http_code, 200);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.body, R"({"code":0})");
    EXPECT_EQ(response.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.header;
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  // For a POST libcurl adds a form Content-Type by itself, so its absence has to be brought about
  // on purpose.
  EXPECT_FALSE(requests[0].HasHeader("content-type"));
  EXPECT_EQ(requests[0].Header("content-length"), "7");
  EXPECT_EQ(requests[0].Header("vad-access-businessid"), "pc_crv");
  EXPECT_EQ(requests[1].Header("content-length"), "0");
  EXPECT_FALSE(requests[1].HasHeader("content-type"));

  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, "cgi_monitor");
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
  EXPECT_EQ(events[0].params.at("cgi_request_method"), "Post");
  // A successful request is reported with 4 parameters only; the failure further down carries 9,
  // among them the response header and body.
  EXPECT_EQ(events[0].params.size(), 4u);
}

TEST_F(CurlHttpTest, PostHeaderBlockOnTheWire) {
  testing_support::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  HttpResponse response = CurlPost(server.Url("/v3/pccrv_client_update"), "{}");
  EXPECT_EQ(response.body, "ok");
  std::string sent = server.Received();
  EXPECT_EQ(sent.rfind("POST /v3/pccrv_client_update HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_EQ(sent.find("Content-Type"), std::string::npos) << sent;
  // Names, spelling, order and adjacency of these two headers are compared as one string, which
  // parsed requests could not show.
  EXPECT_NE(sent.find("\r\nContent-Length: 2\r\nVad-Access-Businessid: pc_crv\r\n"),
            std::string::npos)
      << sent;
  // The last six bytes are the blank line and the two-byte body, so nothing may follow the body.
  EXPECT_EQ(sent.substr(sent.size() - 6), "\r\n\r\n{}");
}

TEST_F(CurlHttpTest, PostWithHeadersSendsExactlyTheCallersList) {
  LoopbackServer server(AnswerOk);
  // The list stays owned by this object and has to outlive the call, which gets only what get()
  // returns.
  CurlHeaders headers;
  headers.Append("Content-Type: application/json");
  headers.Append("X-Feedback: 1");
  HttpResponse response =
      CurlPostWithHeaders(server.Url("/pccrvopen/pccrv_recall"), "{}", headers.get());
  EXPECT_EQ(response.http_code, 200);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].Header("x-feedback"), "1");
  // The business id that CurlPost adds is not mixed into a list supplied by the caller.
  EXPECT_FALSE(requests[0].HasHeader("vad-access-businessid"));
}

TEST_F(CurlHttpTest, NotFoundWithHtmlPageFailsAndReportsThePage) {
  const std::string page = "<html><body>404 Not Found</body></html>";
  LoopbackServer server([&](int, const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content(page, "text/html");
  });
  HttpResponse response = CurlPost(server.Url("/missing"), "{}");
  EXPECT_EQ(response.http_code, 404);
  // The transfer itself worked, so there is no transport error; Failed() has to take the status
  // 404 into account as well.
  EXPECT_EQ(response.error_code, 0);
  EXPECT_TRUE(response.Failed());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& p = events[0].params;
  EXPECT_EQ(p.at("cgi_request_result"), "-1");
  EXPECT_EQ(p.at("cgi_request_url"), server.Url("/missing"));
  EXPECT_EQ(p.at("cgi_request_body"), "{}");
  EXPECT_EQ(p.at("cgi_request_http_code"), "404");
  EXPECT_EQ(p.at("cgi_request_error_code"), "0");
  EXPECT_EQ(p.at("cgi_request_response_body"), page);
  EXPECT_NE(p.at("cgi_request_response_header").find("404"), std::string::npos);
  EXPECT_EQ(p.size(), 9u);
}

TEST_F(CurlHttpTest, DownloadWritesTheBodyIntoTheFile) {
  // At 300000 bytes the payload is larger than libcurl's default 16 KB write buffer, so it arrives
  // in many pieces and all of them have to reach the file.
  std::string payload(300000, 'z');
  LoopbackServer server([&](int, const httplib::Request&, httplib::Response& response) {
    response.set_content(payload, "application/octet-stream");
  });
  HttpResponse response = CurlDownload(server.Url("/files/a.7z"), "C:\\a.7z");
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  // A download leaves the body out of the response; the contents exist only in the file.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(platform::ReadWholeFile("C:\\a.7z").value_or(""), payload);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_method"), "Download");
}

TEST_F(CurlHttpTest, UploadSendsTheThreeFormParts) {
  // The count of 14 keeps the zero byte in the middle and also takes in the zero that ends the
  // literal, after 13 written bytes. An upload that treated the file as a C string would stop
  // after 4 bytes.
  std::string contents("PK\x03\x04\x00\xff binary", 14);
  ASSERT_TRUE(platform::WriteWholeFile("C:\\diag.zip", contents));
  LoopbackServer server(AnswerOk);
  HttpResponse response =
      CurlUploadFile(server.Url("/upload/callback_log?remote_path=x"), "C:\\diag.zip");
  EXPECT_EQ(response.http_code, 200);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].Header("content-type").find("multipart/form-data"), std::string::npos);
  const auto& files = requests[0].files;
  ASSERT_EQ(files.size(), 3u);
  // The colon belongs to the part's name: these two are form fields that look like headers, not
  // headers of the request.
  EXPECT_EQ(files.find("cache-control:")->second.content, "no-cache");
  EXPECT_EQ(files.find("content-type:")->second.content, "multipart/form-data");
  const auto& file = files.find("file")->second;
  // The server sees the fixed name "data", not the local name diag.zip.
  EXPECT_EQ(file.filename, "data");
  EXPECT_EQ(file.content, contents);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_method"), "Post");
}

// Windows codes 2 and 3, for a missing file and a missing path, both become ENOENT, so the
// difference is lost.
TEST(ErrnoFromWinError, MapsAsTheRuntimeDoes) {
  EXPECT_EQ(ErrnoFromWinError(2), ENOENT);
  EXPECT_EQ(ErrnoFromWinError(3), ENOENT);
  EXPECT_EQ(ErrnoFromWinError(5), EACCES);
  EXPECT_EQ(ErrnoFromWinError(112), ENOSPC);
}

}  // namespace
}  // namespace tool
