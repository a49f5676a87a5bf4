// The request helpers and the component-list request against the real local services process,
// over HTTPS with the services' own certificate authority trusted through the settings.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "global_config/global_config.h"
#include "global_config/install_error.h"
#include "http/curl_http.h"
#include "http/win_http.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/test_backend.h"
#include "requests/client_update_fetcher.h"
#include "services_process.h"
#include "support/tool_fixture.h"

namespace tool {
namespace {

using nlohmann::json;

// This path is both the URL that is requested and the key under "endpoints" that selects which
// endpoint the knobs change.
constexpr const char* kPath = "/v3/pccrv_client_update";

// The service replaces ${HTTPS_BASE} with its own address when it answers, which the first test
// checks in the component's URL.
const json kComponent = {{"size", 2048},
                         {"type", 1},
                         {"name", "zenvora"},
                         {"url", "${HTTPS_BASE}/files/zenvora.7z"},
                         {"md5", "0123456789abcdef0123456789abcdef"},
                         {"version", "5.2.0.1"}};

class ServicesEndToEnd : public testing_support::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    state_ = std::make_unique<testing_support::TempDir>();
    services_ = std::make_unique<testing_support::ServicesProcess>(state_->path() + "/services");
    ASSERT_TRUE(services_->ok());
    // The settings file as the demo writes it.
    json file = {{"services",
                  {{"client_update",
                    {{"production", services_->https_base(testing_support::ServicesHost())},
                     {"test", services_->https_base("localhost")}}}}},
                 {"ca_file", services_->ca_file()},
                 {"timings", {{"retry_pause_ms", 1}}}};
    std::string path = state_->path() + "/settings.json";
    ASSERT_TRUE(platform::WriteWholeFile(platform::ToWindowsPath(path), file.dump()));
    settings = LoadSettingsFile(path);
    Apply();
    Configure({});
    auto& config = param::GlobalConfig::Instance();
    config.error_code = config.detail_code_0 = config.detail_code_1 = 0;
    config.detail_code_2 = config.detail_code_3 = 0;
    logging::Logger::Instance().Open("zenvora_install");
  }
  void TearDown() override {
    logging::Logger::Instance().Close();
    services_.reset();
    state_.reset();
    ToolTest::TearDown();
  }

  // services.json with the client-update answer and the endpoint's knobs.
  void Configure(const json& knobs) {
    // The configuration is built anew on each call, so knobs from an earlier call do not linger.
    // The braces around kComponent make a list with one element.
    json config = {{"client_update", {{"version", "5.2"}, {"components", {kComponent}}}}};
    if (!knobs.empty()) config["endpoints"] = {{kPath, knobs}};
    services_->WriteConfig(config);
  }

  std::string Url(const std::string& path) const {
    return services_->https_base(testing_support::ServicesHost()) + path;
  }

  // The logged requests to `path`.
  std::vector<json> RequestsTo(const std::string& path) const {
    std::vector<json> found;
    for (const json& line : services_->Requests()) {
      // This is a prefix match, so a logged path with a query string, such as the upload's
      // "?remote_path=r1", is found too.
      if (line["path"].get<std::string>().rfind(path, 0) == 0) found.push_back(line);
    }
    return found;
  }

  static const param::GlobalConfig& Config() { return param::GlobalConfig::Instance(); }

  std::unique_ptr<testing_support::TempDir> state_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

TEST_F(ServicesEndToEnd, ComponentListOverHttpsWithTheHeadersSent) {
  auto info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->components.size(), 1u);
  EXPECT_EQ(info->components[0].url, services_->https_base() + "/files/zenvora.7z");
  EXPECT_EQ(Config().error_code, param::kErrorNone);

  auto requests = RequestsTo(kPath);
  ASSERT_EQ(requests.size(), 1u);
  const json& headers = requests[0]["headers"];
  EXPECT_EQ(requests[0]["scheme"], "https");
  // libcurl adds a form content type to a POST by default, so its absence shows that the client
  // removes the header.
  EXPECT_FALSE(headers.contains("Content-Type")) << headers.dump();
  EXPECT_EQ(headers.value("Vad-Access-Businessid", ""), "pc_crv");
  std::string body = requests[0]["body"];
  EXPECT_EQ(headers.value("Content-Length", ""), std::to_string(body.size()));
  json sent = json::parse(body);
  EXPECT_EQ(sent["env_info"].size(), 28u);
  EXPECT_EQ(sent["scene"], 2);
}

TEST_F(ServicesEndToEnd, VerificationStaysOnWithoutTheExtraAuthority) {
  settings.ca_file.clear();
  Apply();
  HttpResponse curl = CurlPost(Url(kPath), "{}");
  EXPECT_EQ(curl.error_code, CURLE_PEER_FAILED_VERIFICATION);
  HttpResponse fallback = WinHttpPost(Url(kPath), "{}", "");
  EXPECT_EQ(fallback.http_code, 404);
  // Wine's service reports its own refusal of an unknown authority as a secure channel error.
  EXPECT_EQ(fallback.error_code, testing_support::RunningOnWine()
                                     ? 12157
                                     : static_cast<int32_t>(kErrorWinHttpSecureFailure));
  EXPECT_TRUE(RequestsTo(kPath).empty());
}

TEST_F(ServicesEndToEnd, NotFoundWithHtmlPage) {
  Configure({{"status", 404}});
  HttpResponse response = CurlPost(Url(kPath), "{}");
  EXPECT_EQ(response.http_code, 404);
  EXPECT_NE(response.body.find("<html>"), std::string::npos);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  // The request is reported as failed because of its status, although the transfer worked and a
  // page came back.
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "-1");
  EXPECT_EQ(events[0].params.at("cgi_request_response_body"), response.body);
}

TEST_F(ServicesEndToEnd, EmptyAnswersAreRetriedThenTheFallbackTriesOnce) {
  Configure({{"empty_body", true}});
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  auto requests = RequestsTo(kPath);
  // Fifteen libcurl attempts plus one from the fallback. An empty answer does not make the
  // fallback try again, unlike the time-outs in the tests below.
  ASSERT_EQ(requests.size(), 16u);
  EXPECT_EQ(requests[15]["headers"].value("User-Agent", ""), "zenvora_install");
  EXPECT_EQ(Config().error_code, param::kErrorNoListAnswer);
  // Both transports report status 200 with no error: the empty body alone makes the request fail.
  EXPECT_EQ(Config().detail_code_0, 200);
  EXPECT_EQ(Config().detail_code_1, 0);
  EXPECT_EQ(Config().detail_code_2, 200);
  EXPECT_EQ(Config().detail_code_3, 0);
}

TEST_F(ServicesEndToEnd, FallbackDecodesAGbkAnswerAfterFifteenFailures) {
  // {"code":0,"data":{"version":"中文","components":[...]}} in GBK.
  std::string gbk =
      R"({"code":0,"data":{"version":")" + std::string("\xD6\xD0\xCE\xC4") +
      R"(","components":[{"size":1,"type":2,"name":"zivi","url":"u","md5":"m","version":"v"}]}})";
  std::string base64;
  {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 2 < gbk.size(); i += 3) {
      uint32_t n = (uint8_t(gbk[i]) << 16) | (uint8_t(gbk[i + 1]) << 8) | uint8_t(gbk[i + 2]);
      for (int k = 18; k >= 0; k -= 6) base64 += table[(n >> k) & 63];
    }
    if (i < gbk.size()) {
      uint32_t n = uint8_t(gbk[i]) << 16;
      if (i + 1 < gbk.size()) n |= uint8_t(gbk[i + 1]) << 8;
      base64 += table[(n >> 18) & 63];
      base64 += table[(n >> 12) & 63];
      base64 += i + 1 < gbk.size() ? table[(n >> 6) & 63] : '=';
      base64 += '=';
    }
  }
  Configure({{"status", 500},
             {"fail_first", 15},
             {"body_base64", base64},
             {"content_type", "application/json; charset=GBK"}});
  auto info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  // GBK goes through the machine's ANSI code page: 936 on a fresh emulated machine; on Windows the
  // system's (1252 in a fresh Wine prefix), where only the answer's arrival is checked.
  if (platform::Machine().ansi_code_page == 936) {
    EXPECT_EQ(info->version, "中文");
  }
  EXPECT_EQ(RequestsTo(kPath).size(), 16u);
  EXPECT_EQ(Config().error_code,
            param::kErrorNoListAnswer);  // kept from the failed libcurl attempts
  EXPECT_EQ(Config().detail_code_0, 500);
}

TEST_F(ServicesEndToEnd, ServerThatNeverAnswersEndsBothTransports) {
  // Each transport has its own limit, one second and 300 milliseconds, both far below the 20
  // seconds the service waits.
  settings.low_speed_time = std::chrono::seconds(1);
  settings.fallback_receive_timeout = std::chrono::milliseconds(300);
  Apply();
  Configure({{"delay_seconds", 20}});
  HttpResponse curl = CurlPost(Url(kPath), "{}");
  EXPECT_EQ(curl.error_code, CURLE_OPERATION_TIMEDOUT);
  HttpResponse fallback = WinHttpPost(Url(kPath), "{}", "");
  EXPECT_EQ(fallback.http_code, 404);
  EXPECT_EQ(fallback.error_code, static_cast<int32_t>(kErrorWinHttpTimeout));
  EXPECT_EQ(RequestsTo(kPath).size(), 1u + 3u);  // the fallback's own three attempts
}

// A service that accepts and stays silent: each attempt ends at the request time-out, the attempts
// end at the list deadline, and the fallback runs, instead of fifteen low-speed waits.
TEST_F(ServicesEndToEnd, SilentServiceMeetsTheListDeadlineThenTheFallback) {
  // At 300 ms an attempt, the 1000 ms deadline leaves room for only a few, so the checks below ask
  // for at least 2 and fewer than 15.
  settings.request_timeout = std::chrono::milliseconds(300);
  settings.list_request_deadline = std::chrono::milliseconds(1000);
  settings.fallback_receive_timeout = std::chrono::milliseconds(300);
  Apply();
  Configure({{"delay_seconds", 20}});
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  EXPECT_EQ(Config().error_code, param::kErrorNoListAnswer);
  EXPECT_EQ(Config().detail_code_1, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(Config().detail_code_3, static_cast<int32_t>(kErrorWinHttpTimeout));
  // The subtraction is unsigned: with fewer than three requests logged it would wrap to a huge
  // number, which the upper bound below rejects.
  size_t attempts = RequestsTo(kPath).size() - 3;  // the fallback's own three attempts
  EXPECT_GE(attempts, 2u);
  EXPECT_LT(attempts, 15u);
}

TEST_F(ServicesEndToEnd, UnusableAnswersAreErrorSix) {
  struct Case {
    std::string name;
    json knobs;
  };
  // Wraps a literal answer as the "answer" knob. It must be valid JSON itself, so broken text uses
  // the "bad_json" or body knobs instead.
  auto answer = [](const char* text) { return json{{"answer", json::parse(text)}}; };
  const std::vector<Case> cases = {
      {"bad json", {{"bad_json", true}}},
      {"code as text", answer(R"({"code":"0","data":{}})")},
      {"no components", answer(R"({"code":0,"data":{"version":"1","components":[]}})")},
      {"md5 missing",
       answer(R"({"code":0,"data":{"version":"1","components":[{"size":1,"type":1,"name":"a",
                 "url":"u","version":"v"}]}})")},
      {"deep json", {{"body", std::string(200000, '[') + std::string(200000, ']')}}},
      {"invalid utf-8", {{"body_base64", "eyJjb2RlIjowLCJkYXRhIjp7InZlcnNpb24iOiL//iJ9fQ=="}}},
  };
  for (const Case& c : cases) {
    param::GlobalConfig::Instance().error_code = param::kErrorNone;
    Configure(c.knobs);
    EXPECT_FALSE(RequestClientUpdateInfo().has_value()) << c.name;
    EXPECT_EQ(Config().error_code, param::kErrorBadComponentList) << c.name;
  }
  // One request per case: an answer that arrives but cannot be used is neither retried nor handed
  // to the fallback.
  EXPECT_EQ(RequestsTo(kPath).size(), cases.size());
}

TEST_F(ServicesEndToEnd, HugeAnswerIsRefusedByEveryAttempt) {
  settings.max_answer_bytes = 1 << 20;
  Apply();
  // The body is 1 MiB repeated 16 times, so 16 MiB against a limit of 1 MiB.
  Configure({{"body", std::string(1 << 20, 'x')}, {"body_repeat", 16}});
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  EXPECT_EQ(Config().error_code, param::kErrorNoListAnswer);
  // libcurl reports a write error when the receiving callback takes fewer bytes than it was
  // offered, which is how a transfer is cut off there.
  EXPECT_EQ(Config().detail_code_1, CURLE_WRITE_ERROR);
  EXPECT_EQ(Config().detail_code_3, 8);  // not enough memory
}

TEST_F(ServicesEndToEnd, DownloadsAndUpload) {
  std::string payload(150000, 'p');
  // A file placed in the state directory's "files" folder is served under /files/, with no
  // configuration needed.
  ASSERT_TRUE(platform::WriteWholeFile(
      platform::ToWindowsPath(services_->state_dir() + "/files/part.bin"), payload));
  EXPECT_EQ(CurlDownload(Url("/files/part.bin"), "C:\\part.bin").http_code, 200);
  EXPECT_EQ(platform::ReadWholeFile("C:\\part.bin").value_or(""), payload);
  EXPECT_EQ(WinHttpDownload(Url("/files/part.bin"), "C:\\part2.bin", nullptr).http_code, 200);
  EXPECT_EQ(platform::ReadWholeFile("C:\\part2.bin").value_or(""), payload);

  HttpResponse missing = CurlDownload(Url("/files/part.bin"), "C:\\absent\\part.bin");
  EXPECT_EQ(missing.error_code, ENOENT);
  // Only the two successful downloads are logged. The one into a missing folder failed locally,
  // before any request was sent.
  EXPECT_EQ(RequestsTo("/files/part.bin").size(), 2u);

  ASSERT_TRUE(platform::WriteWholeFile("C:\\diag.zip", std::string("PK\x03\x04zip", 7)));
  HttpResponse upload = CurlUploadFile(Url("/upload/callback_log?remote_path=r1"), "C:\\diag.zip");
  EXPECT_EQ(upload.http_code, 200);
  auto uploads = RequestsTo("/upload/callback_log");
  ASSERT_EQ(uploads.size(), 1u);
  // Indexing the parts by name makes the checks independent of their order in the form.
  std::map<std::string, json> parts;
  for (const json& part : uploads[0]["parts"]) parts[part["name"]] = part;
  ASSERT_EQ(parts.size(), 3u);
  // The colon belongs to the name: these two are ordinary form parts that look like headers, sent
  // beside the file.
  EXPECT_EQ(parts["cache-control:"]["data"], "no-cache");
  EXPECT_EQ(parts["content-type:"]["data"], "multipart/form-data");
  EXPECT_EQ(parts["file"]["filename"], "data");
  EXPECT_EQ(parts["file"]["size"], 7);
}

}  // namespace
}  // namespace tool
