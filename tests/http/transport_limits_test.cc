// The bounds both transports keep, as one table: a server that accepts and never answers, a
// download into a folder that does not exist, an answer larger than the limit. Each ends in a
// failure, promptly and without holding more than the limit in memory; the columns hold what
// each transport reports.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "http/curl_http.h"
#include "http/win_http.h"
#include "http/win_http_client.h"
#include "support/loopback_server.h"
#include "support/tool_fixture.h"

namespace tool {
namespace {

using testing_support::LoopbackServer;

struct Transport {
  const char* name;
  std::function<HttpResponse(const std::string& url)> post;
  std::function<HttpResponse(const std::string& url, const std::string& path)> download;
  // A server that never answers: the error, and the attempts it gets.
  int32_t never_answers_error;
  int never_answers_attempts;
  // A download into a missing folder: the error, and whether the request is made at all.
  int32_t missing_folder_error;  // 0: any non-zero error
  int missing_folder_requests;
  int32_t oversized_error;  // 0: any non-zero error
};

const Transport kTransports[] = {
    {"curl", [](const std::string& url) { return CurlPost(url, "{}"); },
     [](const std::string& url, const std::string& path) { return CurlDownload(url, path); },
     CURLE_OPERATION_TIMEDOUT, 1, ENOENT, 0, CURLE_WRITE_ERROR},
    {"fallback", [](const std::string& url) { return WinHttpPost(url, "{}", ""); },
     [](const std::string& url, const std::string& path) {
       return WinHttpDownload(url, path, nullptr);
     },
     static_cast<int32_t>(kErrorWinHttpTimeout), 3, 0, 1, 0},
};

class TransportLimits : public testing_support::ToolTest,
                        public ::testing::WithParamInterface<Transport> {};

TEST_P(TransportLimits, ServerThatNeverAnswersIsAbandoned) {
  const Transport& t = GetParam();
  settings.low_speed_time = std::chrono::seconds(1);
  settings.fallback_receive_timeout = std::chrono::milliseconds(300);
  Apply();
  LoopbackServer* self = nullptr;
  LoopbackServer server(
      [&](int, const httplib::Request&, httplib::Response&) { self->WaitForShutdown(); });
  self = &server;
  HttpResponse response = t.post(server.Url("/v3/pccrv_client_update"));
  EXPECT_TRUE(response.Failed());
  EXPECT_EQ(response.error_code, t.never_answers_error);
  EXPECT_EQ(server.RequestCount(), t.never_answers_attempts);
}

TEST_P(TransportLimits, DownloadIntoAMissingFolderFails) {
  const Transport& t = GetParam();
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    response.set_content("payload", "application/octet-stream");
  });
  HttpResponse response = t.download(server.Url("/files/a.7z"), "C:\\no\\such\\folder\\a.7z");
  EXPECT_TRUE(response.Failed());
  if (t.missing_folder_error != 0)
    EXPECT_EQ(response.error_code, t.missing_folder_error);
  else
    EXPECT_NE(response.error_code, 0);
  EXPECT_EQ(server.RequestCount(), t.missing_folder_requests);
}

TEST_P(TransportLimits, AnswerLargerThanTheLimitFailsWithoutGrowingPastIt) {
  const Transport& t = GetParam();
  settings.max_answer_bytes = 1 << 20;
  Apply();
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(4 << 20, 'x'), "application/json");
  });
  HttpResponse response = t.post(server.Url("/v3/pccrv_client_update"));
  EXPECT_TRUE(response.Failed());
  if (t.oversized_error != 0)
    EXPECT_EQ(response.error_code, t.oversized_error);
  else
    EXPECT_NE(response.error_code, 0);
  EXPECT_LE(response.body.size(), 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportLimits, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tool
