// The request/answer services against the real server process: answers built from services.json
// (read again for every request), the error knobs, uploads and the request log.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "http_fetch.h"
#include "services_process.h"
#include "support/machine_fixture.h"

namespace {

using nlohmann::json;
using testing_support::Fetch;
using testing_support::FetchRequest;
using testing_support::FetchResult;

// These paths serve both as request targets and as the keys of the "endpoints" section, where a
// test sets the knobs of one path.
constexpr const char* kClientUpdate = "/v3/pccrv_client_update";
constexpr const char* kPolicy = "/pc_crv/pccrv_get_downloader_policy";
constexpr const char* kAppDetail = "/pc_crv_client/pccrv_get_app_detail";
constexpr const char* kRecall = "/pccrvopen/pccrv_recall";
constexpr const char* kUpload = "/upload/callback_log";

std::string Repeat(const std::string& piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Each test has its own temporary folder and its own server process, so configuration, uploads and
// request log start out fresh.
class ServicesApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state folder sits one level below the temporary folder. That leaves room to look for
    // files that climbed out of it, as the upload test does.
    server_ = std::make_unique<testing_support::ServicesProcess>(dir_.path() + "/state");
    ASSERT_TRUE(server_->ok());
  }

  // Checks nothing itself, so tests that expect 400 or 500 can use it too. It goes over HTTPS and
  // hands the client the server's own CA file.
  FetchResult Post(const std::string& path, const std::string& body,
                   std::vector<std::string> headers = {}) {
    FetchRequest request;
    request.url = server_->https_base() + path;
    request.method = "POST";
    request.body = body;
    request.headers = std::move(headers);
    request.ca_file = server_->ca_file();
    return Fetch(request);
  }

  json PostJson(const std::string& path, const json& body) {
    FetchResult result = Post(path, body.dump());
    EXPECT_EQ(result.curl_code, 0);
    EXPECT_EQ(result.status, 200) << result.body;
    // With exceptions switched off, a body that is no JSON comes back as a discarded value, after
    // the status check has already printed the body.
    return json::parse(result.body, nullptr, false);
  }

  // Members are destroyed in reverse order, so the server goes before the folder it works in.
  // Swapping these two would remove the state folder under a running process.
  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::ServicesProcess> server_;
};

TEST_F(ServicesApi, ClientUpdateAnswersTheConfiguredSetAndRereadsTheConfig) {
  // The server replaces ${HTTPS_BASE} with its own address, so a configuration can link to hosted
  // files without knowing the port.
  json component = {{"size", 123},       {"type", 1},
                    {"name", "zenvora"}, {"url", "${HTTPS_BASE}/files/zenvora.7z"},
                    {"md5", "0123abcd"}, {"version", "5.1.0.2"}};
  server_->WriteConfig(
      {{"client_update", {{"version", "9.0"}, {"exp_id", "exp-7"}, {"components", {component}}}}});
  json answer = PostJson(kClientUpdate, {{"scene", 2}});
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(answer["data"]["version"], "9.0");
  EXPECT_EQ(answer["data"]["exp_id"], "exp-7");
  // Asserted before element 0 is read, because indexing past the end of a non-const JSON array
  // adds nulls instead of failing.
  ASSERT_EQ(answer["data"]["components"].size(), 1u);
  EXPECT_EQ(answer["data"]["components"][0]["url"], server_->https_base() + "/files/zenvora.7z");
  EXPECT_EQ(answer["data"]["components"][0]["size"], 123);

  // A test changes the answer between two requests.
  server_->WriteConfig({{"client_update", {{"version", "9.1"}, {"components", json::array()}}}});
  answer = PostJson(kClientUpdate, {{"scene", 2}});
  EXPECT_EQ(answer["data"]["version"], "9.1");
  // A value that is not configured is left out of the answer, and the exp-7 of the first
  // configuration does not linger.
  EXPECT_FALSE(answer["data"].contains("exp_id"));
}

TEST_F(ServicesApi, PolicyAppDetailAndFeedbackAnswerTheirShapes) {
  // Nothing has been configured yet, so this is the built-in answer: success, with a policy that
  // asks for no update.
  json policy = PostJson(kPolicy, {{"version", "1.0.0.0"}});
  EXPECT_EQ(policy["msg"], "SUCCESS");
  EXPECT_EQ(policy["data"],
            json({{"need_update", 0}, {"policy_id", 0}, {"supply_id", 0}, {"download_url", ""}}));

  json app = {{"pkg_name", "com.example.game"},
              {"app_name", "Game"},
              {"icon", "https://icons/1.png"},
              {"downloader_icon", "https://icons/2.png"}};
  // The message is set apart from the policy data and passed on as written. Lower-case "success"
  // is the spelling that the policy parser takes as no policy.
  server_->WriteConfig(
      {{"downloader_policy",
        {{"need_update", true}, {"download_url", "${HTTP_BASE}/files/new.exe"}}},
       {"downloader_policy_msg", "success"},
       {"app_details", {{"com.example.game", app}}},
       {"feedback_group", {{"xw_number", 618820073}, {"xw_group_link", "https://j"}}}});
  policy = PostJson(kPolicy, {{"version", "1.0.0.0"}});
  EXPECT_EQ(policy["msg"], "success");
  // The configured boolean must arrive as a boolean; a JSON 1 would not compare equal to true.
  EXPECT_EQ(policy["data"]["need_update"], true);
  EXPECT_EQ(policy["data"]["download_url"], server_->http_base() + "/files/new.exe");

  json detail =
      PostJson(kAppDetail, {{"env_info", json::object()}, {"pkg_name", "com.example.game"}});
  EXPECT_EQ(detail["data"]["apps"], json({{"com.example.game", app}}));
  // An unknown package is no error: PostJson still expects status 200, and the app map is merely
  // empty. The request also shows that env_info may be left out.
  detail = PostJson(kAppDetail, {{"pkg_name", "com.unknown"}});
  EXPECT_EQ(detail["data"]["apps"], json::object());
  EXPECT_EQ(Post(kAppDetail, "not json").status, 400);

  // The group travels as JSON text inside the answer.
  json recall = PostJson(kRecall, {{"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}}}});
  // The conversion to std::string throws unless the field really is a string, so a group sent as a
  // nested array would fail here.
  std::string content = recall["queue"][0]["items"][0]["fieldS"]["content"];
  json group = json::parse(content);
  EXPECT_EQ(group[0]["xw_number"], 618820073);
  EXPECT_EQ(group[0]["xw_group_link"], "https://j");
}

struct KnobCase {
  const char* name;
  json knobs;
  // The length of this list is also the number of requests sent in the case.
  std::vector<long> statuses;  // of consecutive requests
  std::string body;            // of the last request; "*" = the normal JSON answer
  std::string content_type;    // of the last request; empty = not checked
};

TEST_F(ServicesApi, ErrorKnobsShapeTheAnswers) {
  // These bytes are not valid UTF-8 and cannot stand in a JSON string, so the configuration
  // carries the body as Base64 and the test compares raw bytes.
  const std::string gbk = "{\"code\":0,\"msg\":\"\xD6\xD0\xCE\xC4\"}";  // "中文" in GBK
  // A status alone brings an HTML error page, while a status with a body sends exactly that body.
  // The deep case repeats two characters 300001 times, which makes 600002 bytes of brackets that
  // are never closed.
  const KnobCase cases[] = {
      {"always failing", {{"status", 404}}, {404, 404}, "", "text/html"},
      {"first two fail", {{"status", 502}, {"fail_first", 2}}, {502, 502, 200}, "*", ""},
      {"empty body", {{"empty_body", true}}, {200}, "", ""},
      {"bad json", {{"bad_json", true}}, {200}, "{\"code\": 0, \"data\": {\"version\": ", ""},
      {"raw body",
       {{"body", "<html>gateway</html>"}, {"status", 404}},
       {404},
       "<html>gateway</html>",
       ""},
      {"gbk bytes",
       {{"body_base64", "eyJjb2RlIjowLCJtc2ciOiLW0M7EIn0="},
        {"content_type", "application/json; charset=gbk"}},
       {200},
       gbk,
       "application/json; charset=gbk"},
      {"deep and long", {{"body", "[{"}, {"body_repeat", 300001}}, {200}, Repeat("[{", 300001), ""},
      {"whole answer",
       {{"answer", {{"code", "0"}, {"data", json::object()}}}},
       {200},
       "{\"code\":\"0\",\"data\":{}}",
       "application/json"},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The old process is stopped first because make_unique runs before the assignment drops the
    // old object; otherwise two servers would share one state folder. With a new process for each
    // case, the first request is also the first this server sees, so fail_first 2 gives 502, 502,
    // 200.
    server_->Stop();
    server_ = std::make_unique<testing_support::ServicesProcess>(dir_.path() + "/state");
    server_->WriteConfig({{"endpoints", {{kClientUpdate, c.knobs}}}});
    FetchResult result;
    for (long status : c.statuses) {
      result = Post(kClientUpdate, "{}");
      EXPECT_EQ(result.status, status);
    }
    // An empty expected body has two meanings. With an error status it stands for the server's
    // HTML page; with 200, as in the empty body case, it falls through to the exact comparison and
    // the answer must really be empty.
    if (c.body == "*") {
      EXPECT_EQ(json::parse(result.body, nullptr, false)["code"], 0);
    } else if (c.body.empty() && c.statuses.back() >= 400) {
      EXPECT_NE(result.body.find("<html>"), std::string::npos);
    } else {
      EXPECT_EQ(result.body, c.body);
    }
    if (!c.content_type.empty()) {
      EXPECT_EQ(result.headers["content-type"], c.content_type);
    }
    // The knob of one path leaves the others alone.
    EXPECT_EQ(Post(kPolicy, "{}").status, 200);
  }
}

TEST_F(ServicesApi, DelayHoldsTheAnswerAndStopDoesNotWaitForIt) {
  server_->WriteConfig(
      {{"endpoints", {{kRecall, {{"delay_seconds", 1.0}}}, {kPolicy, {{"delay_seconds", 600}}}}}});
  FetchResult slow = Post(kRecall, "{}");
  EXPECT_EQ(slow.status, 200);
  EXPECT_GE(slow.seconds, 0.9);

  // A server that accepts and never answers: the client's own time-out ends the wait.
  FetchRequest request;
  request.url = server_->https_base() + kPolicy;
  request.method = "POST";
  request.ca_file = server_->ca_file();
  request.timeout_seconds = 1;
  EXPECT_EQ(Fetch(request).curl_code, CURLE_OPERATION_TIMEDOUT);
  auto start = std::chrono::steady_clock::now();
  int code = server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(code, 0);
}

TEST_F(ServicesApi, BrokenConfigAnswers500WithTheReason) {
  // Written directly, since WriteConfig takes JSON values. The temporary stream is closed at the
  // end of this statement, so the text is on disk before the request goes out.
  std::ofstream(server_->state_dir() + "/services.json") << "{ not json";
  FetchResult result = Post(kClientUpdate, "{}");
  EXPECT_EQ(result.status, 500);
  EXPECT_NE(result.body.find("services.json"), std::string::npos);
}

// The diagnosis upload's form: two text parts and the archive as a buffer part named "file".
FetchResult UploadForm(const std::string& url, const std::string& ca, const std::string& data) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  curl_mime_filename(part, "data");
  // The explicit size matters because the archive contains a zero byte, where CURL_ZERO_TERMINATED
  // would cut it off. The two text parts above can use that shortcut.
  curl_mime_data(part, data.data(), data.size());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning fewer bytes than were handed over would make libcurl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  result.curl_code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // The handle only refers to the form, so it may be freed no earlier than after the transfer.
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return result;
}

TEST_F(ServicesApi, UploadKeepsTheArchiveInsideTheStateFolderAndLogsTheParts) {
  const char kBytes[] = "7z\xBC\xAF\x27\x1C\0\x04 binary";
  // Only the terminator is dropped; the zero inside the signature bytes stays in the archive.
  std::string archive(kBytes, sizeof kBytes - 1);
  std::string remote = "zenvora/diagnosis/2026/12/13/ABCD/1234.7z";
  FetchResult result = UploadForm(server_->https_base() + kUpload + "?remote_path=" + remote,
                                  server_->ca_file(), archive);
  ASSERT_EQ(result.curl_code, 0);
  EXPECT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(json::parse(result.body)["code"], 0);
  // Slashes become underscores, so the remote path turns into one flat file name and creates no
  // folders.
  std::string stored = server_->state_dir() + "/uploads/zenvora_diagnosis_2026_12_13_ABCD_1234.7z";
  std::ifstream in(stored, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), archive);

  json line = server_->Requests().back();
  EXPECT_EQ(line["path"], std::string(kUpload) + "?remote_path=" + remote);
  ASSERT_EQ(line["parts"].size(), 3u);
  // Keyed by name, so the checks do not depend on the order in which the parts were logged.
  std::map<std::string, json> parts;
  for (const json& part : line["parts"]) parts[part["name"]] = part;
  EXPECT_EQ(parts["cache-control:"]["data"], "no-cache");
  EXPECT_EQ(parts["content-type:"]["data"], "multipart/form-data");
  EXPECT_EQ(parts["file"]["filename"], "data");
  EXPECT_EQ(parts["file"]["size"], archive.size());
  EXPECT_TRUE(parts["file"].contains("data_base64"));

  // Outside text never leaves the uploads folder.
  result = UploadForm(server_->https_base() + kUpload + "?remote_path=../../escape",
                      server_->ca_file(), archive);
  EXPECT_EQ(result.status, 200);
  // From the uploads folder, two steps up lead to the temporary folder, so this is where an
  // unchanged path would have put the file. Instead the leading dot and both slashes became
  // underscores.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/escape"));
  EXPECT_TRUE(std::filesystem::exists(server_->state_dir() + "/uploads/_._.._escape"));
  // Without the file part the request is refused.
  EXPECT_EQ(Post(std::string(kUpload) + "?remote_path=x", "{}").status, 400);
}

TEST_F(ServicesApi, RequestLogHoldsWhatTheClientSent) {
  // What a libcurl post with a named-but-empty Content-Type sends: no Content-Type at all.
  Post(std::string(kClientUpdate) + "?probe=1", "{\"env_info\":{}}",
       {"Content-Type:", "Content-Length: 15", "Vad-Access-Businessid: pc_crv"});
  FetchRequest plain;
  plain.url = server_->http_base() + kPolicy;
  plain.method = "POST";
  // The length is given because the bytes are no text. They are not valid UTF-8 either, so the log
  // holds them as body_base64 and has no body entry.
  plain.body = std::string("\x01\x02\xFF", 3);
  Fetch(plain);

  std::vector<json> lines = server_->Requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["scheme"], "https");
  EXPECT_EQ(lines[0]["path"], std::string(kClientUpdate) + "?probe=1");
  EXPECT_EQ(lines[0]["body"], "{\"env_info\":{}}");
  EXPECT_FALSE(lines[0]["headers"].contains("Content-Type"));
  EXPECT_EQ(lines[0]["headers"]["Content-Length"], "15");
  EXPECT_EQ(lines[0]["headers"]["Vad-Access-Businessid"], "pc_crv");
  // REMOTE_ADDR is nothing the client sent, and the log is meant to hold the client's headers
  // only.
  EXPECT_FALSE(lines[0]["headers"].contains("REMOTE_ADDR"));
  EXPECT_EQ(lines[0]["time"].get<std::string>().size(), 24u);  // 2026-12-13T19:57:28.677Z
  EXPECT_EQ(lines[1]["scheme"], "http");
  EXPECT_EQ(lines[1]["body_base64"], "AQL/");
  EXPECT_FALSE(lines[1].contains("body"));
}

}  // namespace
