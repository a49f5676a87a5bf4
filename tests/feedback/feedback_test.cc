/*
 * Tests what the user's feedback actions produce: the error-code text, the support page address,
 * the clipboard text, the diagnosis upload and the group details fetched from the service.
 * Settings, registry values and the global configuration are prepared first; the results are read
 * back from the clipboard, the log of opened addresses, the tool's log and the requests the local
 * services recorded. Packages run as tracked background tasks, so a test waits for them before it
 * looks at uploads or folders.
 */
#include "feedback/feedback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "global_config/global_config.h"
#include "log/logger.h"
#include "platform/clipboard.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "services_process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/tool_fixture.h"
#include "tasks/background_tasks.h"

namespace {

using testing_support::ServicesProcess;
using testing_support::ToolTest;

class FeedbackTest : public ToolTest {
 protected:
  // The global configuration is one object for the whole process, so codes left by an earlier test
  // would turn up in the texts compared here.
  void SetUp() override {
    ToolTest::SetUp();
    param::GlobalConfig& config = param::GlobalConfig::Instance();
    config.error_code = 0;
    config.detail_code_0 = config.detail_code_1 = config.detail_code_2 = config.detail_code_3 = 0;
    config.version = "1.0.0.0";
  }
  void TearDown() override {
    // A started package reads this machine's settings and places until it has uploaded.
    EXPECT_TRUE(tool::WaitForTrackedTasks(std::chrono::seconds(60)));
    // Comes after the wait, because the base class takes down the surroundings that a running
    // package still uses.
    ToolTest::TearDown();
  }

  // Collection folders are made below this one, so its absence shows that no package was started.
  static std::string DiagnosisFolder() {
    return logging::ProductTempFolder() + "\\ZenvoraDiagnosis";
  }

  // Gives an empty string when nothing has been opened and the file does not exist.
  std::string OpenedUrls() {
    std::ifstream in(root() + "/opened-urls.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string LogText() {
    // The logger is closed to complete the file, so a test must open it again before it logs more.
    logging::Logger::Instance().Close();
    return platform::ReadWholeFile(logging::ProductTempFolder() + "\\zenvora_install.log")
        .value_or("");
  }
};

TEST_F(FeedbackTest, ErrorCodeTextHasEveryCodeSigned) {
  EXPECT_EQ(tool::ErrorCodeText(), "code-0-d0-0-d1-0-d2-0-d3-0");
  param::GlobalConfig& config = param::GlobalConfig::Instance();
  config.error_code = 107;
  config.detail_code_0 = -2;
  config.detail_code_3 = 2147483647;
  // The two dashes after d0 are the separator and the minus sign of -2; the last value is the
  // largest 32-bit int.
  EXPECT_EQ(tool::ErrorCodeText(), "code-107-d0--2-d1-0-d2-0-d3-2147483647");
}

TEST_F(FeedbackTest, SupportUrlEncodesEveryValue) {
  settings.forum = {"https://forum.test", ""};
  settings.forum_product_id = "77";
  Apply();
  // The nickname ends in the identifier's last four characters, cdef. The empty fourth argument
  // must appear as null in customInfo, so that the fields after it keep their places.
  std::string full = tool::BuildSupportUrl("0123456789abcdef0123456789abcdef", "zenvora-install",
                                           "code-1 & #2", "", "2.0.0.1");
  // The client information is the machine's processor and memory: only its form is fixed.
  const std::string head =
      "https://forum.test/product/77"
      "?nickname=%E9%9A%90%E5%A3%ABcdef"
      "&avatar=%22https%3A%2F%2Fforum.test%2Fstatic%2Fdesktop%2Fimg%2Fproducts%2F"
      "def-product-logo.png%22"
      "&openid=0123456789abcdef0123456789abcdef"
      "&clientInfo=";
  // The machine's version: 10.0.19045 on a fresh emulated machine, the system's on Windows.
  const platform::NtVersion version = platform::NtVersionNumbers();
  const std::string tail =
      "&clientVersion=2.0.0.1&osVersion=windows%7C" + std::to_string(version.major) + "." +
      std::to_string(version.minor) + "." + std::to_string(version.build) +
      "&customInfo=zenvora-install%7Ccode-1%20%26%20%232%7Cnull%7Cnull%7Cnull%7C0";
  ASSERT_EQ(full.substr(0, head.size()), head) << full;
  // Makes sure that head and tail do not overlap; otherwise the length computed for client_info
  // below would wrap round.
  ASSERT_GE(full.size(), head.size() + tail.size());
  EXPECT_EQ(full.substr(full.size() - tail.size()), tail) << full;
  std::string client_info = full.substr(head.size(), full.size() - head.size() - tail.size());
  EXPECT_NE(client_info.find("%7C%7C"), std::string::npos) << client_info;
  // Processor names often contain spaces, and a bare ampersand or hash would split the address, so
  // none of the three may appear unescaped.
  EXPECT_EQ(client_info.find_first_of("&# "), std::string::npos) << client_info;
  // A short identifier gives what it has; an empty version falls back to the registered ones.
  std::string url = tool::BuildSupportUrl("ab", "", "", "x", "");
  EXPECT_NE(url.find("nickname=%E9%9A%90%E5%A3%ABab&"), std::string::npos) << url;
  EXPECT_NE(url.find("clientVersion=1.0.0.0%7C1.0.0.0%7CLumacor&"), std::string::npos) << url;
  EXPECT_NE(url.find("customInfo=null%7Cnull%7Cx%7Cnull%7Cnull%7C0"), std::string::npos) << url;
}

TEST_F(FeedbackTest, ForumWithoutDiagnosisLeavesTheClipboardAlone) {
  tool::OpenFeedbackForum(false);
  // Waiting first gives a package started by mistake the time to create its folder, so the next
  // check cannot pass too early.
  EXPECT_TRUE(tool::WaitForTrackedTasks(std::chrono::seconds(60)));
  EXPECT_FALSE(platform::PathExists(DiagnosisFolder()));  // no package started
  EXPECT_FALSE(platform::ClipboardText().has_value());
  EXPECT_NE(OpenedUrls().find("customInfo=zenvora-install%7Ccode-0-d0-0-d1-0-d2-0-d3-0%7Cnull%7C"
                              "null%7Cnull%7C0"),
            std::string::npos)
      << OpenedUrls();
}

// The forum action starts a package, copies its path and puts it on the page; the group action
// within the minute copies a fresh path and starts nothing.
TEST_F(FeedbackTest, ForumAndGroupWithDiagnosisCopyThePathChannelAndCodes) {
  ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  settings.log_upload = {services.http_base(), ""};
  Apply();
  state::WriteRegQword(state::RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                       "ChannelId", 3001);
  param::GlobalConfig::Instance().error_code = 5;
  // regex_match must cover the whole clipboard text, so this also proves that nothing stands
  // before or after these three lines. The one group captures the remote path.
  const std::regex copied(
      "Diagnosis Path: (zenvora/diagnosis/\\d{4}/\\d{2}/\\d{2}/[0-9a-f]+/\\d+\\.7z)\n"
      "Channel Id: 3001\ncode-5-d0-0-d1-0-d2-0-d3-0");
  auto CopiedPath = [&]() -> std::string {
    std::string text = platform::ClipboardText().value_or("");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, copied)) << text;
    // match points into the local text, so the path is returned as a copy. A mismatch fails the
    // test and gives an empty string.
    return match.size() > 1 ? match[1].str() : "";
  };

  tool::OpenFeedbackForum(true);
  const std::string encoded_path =
      std::regex_replace(CopiedPath(), std::regex("/"), "%2F");  // nothing else to encode
  EXPECT_NE(OpenedUrls().find("customInfo=zenvora-install%7C" + encoded_path + "%7Cnull"),
            std::string::npos)
      << OpenedUrls();
  // The page opens while the package may still be uploading, so the requests are counted after its
  // task has ended.
  ASSERT_TRUE(tool::WaitForTrackedTasks(std::chrono::seconds(60)));
  std::vector<nlohmann::json> uploads = services.Requests();
  ASSERT_EQ(uploads.size(), 1u);
  // The uploaded path equals the one on the clipboard and on the page, so whoever reads either can
  // find the package.
  EXPECT_EQ(uploads[0].value("path", ""), "/upload/callback_log?remote_path=" + encoded_path);

  tool::JoinFeedbackGroup("https://group.test/join?id=1", true);
  // The regex still matches although no package starts: the refused request gets a path of its
  // own, to which nothing is uploaded.
  EXPECT_FALSE(CopiedPath().empty());
  EXPECT_NE(OpenedUrls().find("https://group.test/join?id=1"), std::string::npos);
  ASSERT_TRUE(tool::WaitForTrackedTasks(std::chrono::seconds(60)));
  EXPECT_EQ(services.Requests().size(), 1u);  // within the minute: nothing more uploaded
}

TEST_F(FeedbackTest, GroupConfigurationFromTheService) {
  ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  // The services sign with their own authority, which the https request must be told to accept.
  settings.ca_file = services.ca_file();
  settings.feedback = {services.https_base(), ""};
  // The defaults differ from the service's answer, so the values checked below can come from the
  // response alone.
  settings.feedback_group_number = "1";
  settings.feedback_group_link = "https://default.test/join";
  Apply();
  param::GlobalConfig::Instance().error_code = 12;
  services.WriteConfig(
      {{"feedback_group", {{"xw_number", 987654321}, {"xw_group_link", "https://g.test/j"}}}});

  tool::FeedbackGroupInfo info = tool::FetchXWGroupCfg();
  // The service sends the number as a JSON integer, and the result holds it as text.
  EXPECT_EQ(info.group_number, "987654321");
  EXPECT_EQ(info.join_link, "https://g.test/j");

  std::vector<nlohmann::json> requests = services.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/pccrvopen/pccrv_recall");
  EXPECT_EQ(requests[0]["headers"]["Vad-Access-Businessid"], "crvpcclient");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
  // The recorded request keeps its body as a string, so it needs a second parse.
  nlohmann::json body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["condition"]["bid"], "devavidudov");
  EXPECT_EQ(body["condition"]["listS"]["scene"]["repStr"], nlohmann::json::array({"installer"}));
  EXPECT_EQ(body["condition"]["listS"]["error_code"]["repStr"], nlohmann::json::array({"12"}));
  EXPECT_EQ(body["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
  EXPECT_EQ(body["reqHead"]["requestId"].get<std::string>().size(), 36u);
}

TEST_F(FeedbackTest, GroupConfigurationFailuresKeepWhatWasRead) {
  ServicesProcess services(root() + "/services");
  ASSERT_TRUE(services.ok());
  settings.feedback = {services.http_base(), ""};
  settings.feedback_group_number = "1";
  settings.feedback_group_link = "https://default.test/join";
  Apply();
  auto endpoint = [](nlohmann::json knobs) {
    return nlohmann::json{{"endpoints", {{"/pccrvopen/pccrv_recall", knobs}}}};
  };
  // The content is JSON text inside a JSON string. Broken content such as "[{" thus arrives in a
  // valid outer answer and fails at the inner parse.
  auto content_answer = [](const std::string& content) {
    return nlohmann::json{
        {"answer",
         {{"queue",
           nlohmann::json::array(
               {{{"items", nlohmann::json::array({{{"fieldS", {{"content", content}}}}})}}})}}}};
  };
  struct Case {
    const char* name;
    nlohmann::json config;
    const char* number;
    const char* link;
    const char* log_line;
  };
  // The first three cases keep both defaults, even for an empty body with status 200. In the last,
  // the number 55 is taken before the missing link throws, so it replaces the default while the
  // link stays.
  const Case cases[] = {
      {"status 500", endpoint({{"status", 500}}), "1", "https://default.test/join",
       "curl request fail, error_code: 0, http_code: 500"},
      {"empty body", endpoint({{"empty_body", true}}), "1", "https://default.test/join",
       "curl request fail, error_code: 0, http_code: 200"},
      {"content not JSON", endpoint(content_answer("[{")), "1", "https://default.test/join",
       "json parse fail, message: [json.exception.parse_error.101]"},
      {"link missing", endpoint(content_answer(R"([{"xw_number": 55}])")), "55",
       "https://default.test/join", "json parse fail, message: [json.exception.out_of_range.403]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new log, or a line left by an earlier case could satisfy the search.
    platform::DeleteFile(logging::ProductTempFolder() + "\\zenvora_install.log");
    logging::Logger::Instance().Open("zenvora_install");
    services.WriteConfig(c.config);
    tool::FeedbackGroupInfo info = tool::FetchXWGroupCfg();
    EXPECT_EQ(info.group_number, c.number);
    EXPECT_EQ(info.join_link, c.link);
    std::string log = LogText();
    EXPECT_NE(log.find(std::string("[FetchXWGroupCfg]: ") + c.log_line), std::string::npos) << log;
  }
}

}  // namespace
