/*
 * These tests drive the component-list request against loopback servers and check the parsed list,
 * the body sent, the log lines and the error codes left behind. A request makes up to fifteen
 * libcurl attempts and then turns to a WinHTTP-style fallback, and the servers use the request
 * index to decide which attempt succeeds. The error codes live in the GlobalConfig singleton and
 * the log in the Logger singleton, so the fixture resets the codes and opens the log before each
 * test. The parser, the stored form and the environment block are also tested directly, without a
 * server.
 */
#include "requests/client_update_fetcher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "env/machine_facts.h"
#include "env/virtualization.h"
#include "global_config/global_config.h"
#include "global_config/install_error.h"
#include "log/logger.h"
#include "support/loopback_server.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "support/raw_server.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/tool_fixture.h"
#include "velmark/velmark_client.h"

namespace tool {
namespace {

using nlohmann::json;
using testing_support::ClosedPort;
using testing_support::LoopbackServer;
using testing_support::ToolTest;

// AnswerGivesTheComponentList compares these values field by field, so a change here must be
// repeated there.
const char* const kGoodAnswer = R"({"code":0,"msg":"SUCCESS","data":{"version":"5.2.0.1001",
  "exp_id":"e1","components":[{"size":1048576,"type":1,"name":"zenvora",
  "url":"https://h/files/zenvora.7z","md5":"0123456789abcdef0123456789abcdef","version":"5.2"}]}})";

// UseService() has to run before the request, as it applies the settings, and LogText() after it,
// as it closes the log.
class ClientUpdateTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    param::GlobalConfig& config = param::GlobalConfig::Instance();
    // GlobalConfig is one object for the process, so codes left by an earlier test would otherwise
    // show up in this one.
    config.error_code = config.detail_code_0 = config.detail_code_1 = 0;
    config.detail_code_2 = config.detail_code_3 = 0;
    // The request body carries this number as "supply_channel", which AnswerGivesTheComponentList
    // checks.
    config.channel_id = 2000;
    logging::Logger::Instance().Open("zenvora_install");
  }
  void TearDown() override {
    // LogText() may have closed the log already, so closing twice has to stay harmless.
    logging::Logger::Instance().Close();
    ToolTest::TearDown();
  }

  // Points the production host at `base`, the test host at a port where nothing listens.
  void UseService(const std::string& base) {
    // Nothing listens on the test host, so a request that wrongly chose it would fail instead of
    // passing unnoticed.
    settings.client_update = {base, "http://127.0.0.1:" + std::to_string(ClosedPort())};
    Apply();
  }

  std::string LogText() {
    // The log is closed before it is read and not opened again, so call this once the requests are
    // done. A missing file reads as empty text, which a check for an absent line would also
    // accept.
    logging::Logger::Instance().Close();
    return platform::ReadWholeFile(logging::ProductTempFolder() + "\\zenvora_install.log")
        .value_or("");
  }

  static int Error() { return param::GlobalConfig::Instance().error_code; }
};

TEST_F(ClientUpdateTest, AnswerGivesTheComponentList) {
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    response.set_content(kGoodAnswer, "application/json");
  });
  UseService(server.Base());
  auto info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, "5.2.0.1001");
  EXPECT_EQ(info->exp_id, "e1");
  ASSERT_EQ(info->components.size(), 1u);
  EXPECT_EQ(info->components[0],
            (data::Component{1048576, 1, "zenvora", "https://h/files/zenvora.7z",
                             "0123456789abcdef0123456789abcdef", "5.2"}));
  EXPECT_EQ(Error(), 0);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v3/pccrv_client_update");
  // rfind with position 0 tests for a prefix: "env_info" must be the first key of the body.
  EXPECT_EQ(requests[0].body.rfind("{\"env_info\":{", 0), 0u);
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["scene"], 2);
  EXPECT_EQ(body["supply_channel"], 2000);
  EXPECT_EQ(body["oem_type"], 0);
  EXPECT_EQ(body["guid"], VelmarkClient::VelmarkDeviceId());
  EXPECT_EQ(body["env_info"].size(), 28u);
  // The logged number counts down the attempts left, so the first attempt shows 15. "hc" is the
  // HTTP status and "ec" the transport's error code.
  EXPECT_NE(LogText().find("request times: 15, result: hc 200 ec 0"), std::string::npos);
}

TEST_F(ClientUpdateTest, EmptyBodyIsRetried) {
  LoopbackServer server([](int index, const httplib::Request&, httplib::Response& response) {
    // Attempts 0 and 1 get status 200 with no body, which counts as a failure. Attempt 2 gets the
    // list, so three requests arrive.
    if (index >= 2) response.set_content(kGoodAnswer, "application/json");
  });
  UseService(server.Base());
  EXPECT_TRUE(RequestClientUpdateInfo().has_value());
  EXPECT_EQ(server.RequestCount(), 3);
  std::string log = LogText();
  EXPECT_NE(log.find("[RequestClientUpdateInfo]: request times: 15, result: hc 200 ec 0"),
            std::string::npos)
      << log;
  // The third attempt logs 15 - 2 = 13.
  EXPECT_NE(log.find("request times: 13, result: hc 200 ec 0"), std::string::npos);
  EXPECT_EQ(Error(), 0);
}

TEST_F(ClientUpdateTest, FallbackAnswersAfterFifteenFailedAttempts) {
  LoopbackServer server([](int index, const httplib::Request&, httplib::Response& response) {
    // Indexes 0 to 14 are the fifteen libcurl attempts. Index 15 is the fallback's request, the
    // first to get a usable answer.
    if (index < 15) {
      response.status = 503;
      response.set_content("<html>busy</html>", "text/html");
    } else {
      response.set_content(kGoodAnswer, "application/json; charset=utf-8");
    }
  });
  UseService(server.Base());
  auto info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 16u);
  // The user agent tells the transports apart: the last libcurl attempt must not carry the
  // fallback's name, and the request after it must.
  EXPECT_FALSE(requests[14].HasHeader("user-agent") &&
               requests[14].Header("user-agent") == "zenvora_install");
  EXPECT_EQ(requests[15].Header("user-agent"), "zenvora_install");
  // The fallback sends the same bytes as the first attempt.
  EXPECT_EQ(requests[15].body, requests[0].body);
  // The fallback's success keeps the codes that the failed attempts left.
  const auto& config = param::GlobalConfig::Instance();
  EXPECT_EQ(config.error_code, param::kErrorNoListAnswer);
  EXPECT_EQ(config.detail_code_0, 503);
  // The status was 503, but the transfer itself completed, so libcurl has no error to report.
  EXPECT_EQ(config.detail_code_1, 0);
  std::string log = LogText();
  EXPECT_NE(log.find("request times: 1, result: hc 503 ec 0"), std::string::npos);
  EXPECT_NE(log.find("curl post error, httpcode 503, errorcode 0"), std::string::npos);
  // The fallback succeeded, so it must not log an error of its own.
  EXPECT_EQ(log.find("winhttp post error"), std::string::npos);
}

TEST_F(ClientUpdateTest, NoServiceAtAllIsErrorOneWithBothTransportsDetails) {
  UseService("http://127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  const auto& config = param::GlobalConfig::Instance();
  EXPECT_EQ(config.error_code, param::kErrorNoListAnswer);
  // Details 0 and 1 are libcurl's HTTP status and error code, details 2 and 3 the fallback's. With
  // no connection libcurl has no status and leaves 0.
  EXPECT_EQ(config.detail_code_0, 0);
  EXPECT_EQ(config.detail_code_1, 7);  // CURLE_COULDNT_CONNECT
  // No server sent this 404: the fallback reports it when it got no HTTP answer at all. The real
  // cause is in the next code, 12029, WinHTTP's "cannot connect".
  EXPECT_EQ(config.detail_code_2, 404);
  EXPECT_EQ(config.detail_code_3, 12029);
  std::string log = LogText();
  EXPECT_NE(log.find("curl post error, httpcode 0, errorcode 7"), std::string::npos);
  EXPECT_NE(log.find("winhttp post error, httpcode 404, errorcode 12029"), std::string::npos);
}

TEST_F(ClientUpdateTest, ApiDebugModeSwitchesToTheTestHost) {
  LoopbackServer server([](int, const httplib::Request&, httplib::Response& response) {
    response.set_content(kGoodAnswer, "application/json");
  });
  // The bases are swapped compared with UseService(): production is closed and the test host
  // answers, so success is possible only after the switch.
  settings.client_update = {"http://127.0.0.1:" + std::to_string(ClosedPort()), server.Base()};
  Apply();
  ASSERT_TRUE(state::WriteRegQword(state::RegRoot::kCurrentUser,
                                   state::ProductPaths::Get().ProductKey(), "api_debug_mode", 1));
  EXPECT_TRUE(RequestClientUpdateInfo().has_value());
  // A single request means that the first attempt already went to the test host.
  EXPECT_EQ(server.RequestCount(), 1);
}

// Answers that arrive but cannot be used: error code 6, and a log line only where the JSON
// library had something to say.
TEST_F(ClientUpdateTest, UnusableAnswersAreErrorSix) {
  struct Case {
    std::string name;
    std::string body;
    bool logged;
  };
  // This is well-formed JSON, 100000 arrays deep, so code that recursed once per level could
  // exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The loop further down picks cases by index, so add new ones at the end or adjust those
  // indexes. In "size of 2^64" the value is one above the largest 64-bit unsigned number,
  // 18446744073709551615. It is exact as a double, so a range check that let the limit itself
  // through would miss it.
  const std::vector<Case> cases = {
      {"not json", "<html>oops</html>", true},
      {"invalid utf-8", "{\"code\":0,\"data\":{\"version\":\"\xff\xfe\"}}", true},
      {"cut off", R"({"code":0,"data":{"version")", true},
      {"code as text", R"({"code":"0","data":{}})", false},
      {"code not zero", R"({"code":1,"data":{}})", false},
      {"code missing", R"({"data":{}})", false},
      {"not an object", "[1,2]", false},
      {"deep nesting", deep, false},
      {"data missing", R"({"code":0})", true},
      {"components missing", R"({"code":0,"data":{"version":"1"}})", true},
      {"components not array", R"({"code":0,"data":{"version":"1","components":{}}})", true},
      {"md5 missing",
       R"({"code":0,"data":{"version":"1","components":[{"size":1,"type":1,"name":"a","url":"u","version":"v"}]}})",
       true},
      {"name a number",
       R"({"code":0,"data":{"version":"1","components":[{"size":1,"type":1,"name":5,"url":"u","md5":"m","version":"v"}]}})",
       true},
      {"size too large",
       R"({"code":0,"data":{"version":"1","components":[{"size":1e300,"type":1,"name":"a","url":"u","md5":"m","version":"v"}]}})",
       true},
      {"size of 2^64",
       R"({"code":0,"data":{"version":"1","components":[{"size":18446744073709551616.0,"type":1,"name":"a","url":"u","md5":"m","version":"v"}]}})",
       true},
      {"no components", R"({"code":0,"data":{"version":"1","components":[]}})", false},
  };
  for (const Case& c : cases) {
    // A new string for each case keeps one case's message from counting for the next.
    std::string log_message;
    auto info = data::ParseClientUpdateAnswer(c.body, log_message);
    // An empty list parses; the request refuses it afterwards.
    EXPECT_EQ(info.has_value() && info->components.empty(), c.name == "no components") << c.name;
    EXPECT_EQ(!log_message.empty(), c.logged) << c.name;
  }
  // These are "not json", "code as text", "deep nesting", "md5 missing" and "no components", run
  // through the whole request. The last one parses, and only the request itself turns it down.
  for (const Case& c : {cases[0], cases[3], cases[7], cases[11], cases[15]}) {
    // All cases share the one error code, so a 6 left by the previous case would hide a missing
    // one here.
    param::GlobalConfig::Instance().error_code = param::kErrorNone;
    LoopbackServer server([&](int, const httplib::Request&, httplib::Response& response) {
      response.set_content(c.body, "application/json");
    });
    UseService(server.Base());
    EXPECT_FALSE(RequestClientUpdateInfo().has_value()) << c.name;
    EXPECT_EQ(Error(), 6) << c.name;
    // A non-empty answer ends the attempts even when it is unusable: there is no retry and no
    // fallback request.
    EXPECT_EQ(server.RequestCount(), 1) << c.name;
  }
  // The log stays open across the loop, since LogText() would close it. The two lines checked
  // below come from "not json" and "md5 missing".
  std::string log = LogText();
  EXPECT_NE(log.find("[RequestClientUpdateInfo]: json parse fail, [json.exception.parse_error"),
            std::string::npos);
  EXPECT_NE(log.find("json parse fail, [json.exception.out_of_range.403] key 'md5' not found"),
            std::string::npos)
      << log;
}

TEST_F(ClientUpdateTest, NumbersOfAnyKindAndAbsentExperimentId) {
  std::string body =
      R"({"code":0.0,"data":{"version":"1","components":[{"size":123.0,"type":2.7,"name":"zivi",
      "url":"u","md5":"m","version":"v"},{"size":5,"type":-1,"name":"x","url":"u","md5":"m","version":"v"}]}})";
  std::string log_message;
  auto info = data::ParseClientUpdateAnswer(body, log_message);
  ASSERT_TRUE(info.has_value()) << log_message;
  EXPECT_FALSE(info->exp_id.has_value());
  // Floating-point numbers are accepted and lose their fraction: 0.0 passes as code zero, 123.0
  // becomes 123 and 2.7 becomes 2. A negative type is kept as it is.
  EXPECT_EQ(info->components[0].size, 123u);
  EXPECT_EQ(info->components[0].type, 2);
  EXPECT_EQ(info->components[1].type, -1);

  std::string stored = data::StoredClientUpdateInfo(*info);
  // An absent experiment id is left out of the stored text, not written as an empty value, so
  // reading it back gives an equal object. The same round trip is then repeated with an id set.
  EXPECT_EQ(stored.find("exp_id"), std::string::npos);
  EXPECT_EQ(data::ParseStoredClientUpdateInfo(stored), info);
  info->exp_id = "e9";
  EXPECT_EQ(data::ParseStoredClientUpdateInfo(data::StoredClientUpdateInfo(*info)), info);
  // Stored text that is JSON but has the wrong shape gives no value, just like text that is no
  // JSON at all.
  EXPECT_EQ(data::ParseStoredClientUpdateInfo("{\"version\":1}"), std::nullopt);
  EXPECT_EQ(data::ParseStoredClientUpdateInfo("not json"), std::nullopt);
}

TEST_F(ClientUpdateTest, HugeAndInvalidAnswersNeitherCrashNorHang) {
  // The limit is 4 MiB. The first answer, 8 MiB, exceeds it and fails as a transfer, which is
  // retried. The second, 1 MiB, fits and arrives whole, so it fails in the parser with error 6.
  settings.max_answer_bytes = 4 << 20;
  Apply();
  LoopbackServer server([](int index, const httplib::Request&, httplib::Response& response) {
    if (index % 2 == 0) {
      response.set_content(std::string(8 << 20, '{'), "application/json");
    } else {
      response.set_content(std::string(1 << 20, '\xff'), "application/json");
    }
  });
  UseService(server.Base());
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  EXPECT_EQ(server.RequestCount(), 1 + 1);  // an oversized answer fails; the next one is no JSON
  EXPECT_EQ(Error(), 6);
}

TEST_F(ClientUpdateTest, EnvInfoAtInitialValuesCarriesEveryKey) {
  json env = EnvInfo();
  const std::vector<std::string> keys = {"client_type",
                                         "oem_type",
                                         "cpu_core_number",
                                         "physical_memory",
                                         "is_auto_pre_download",
                                         "is_open_market",
                                         "vt_state",
                                         "hyperv_state",
                                         "zivi_version",
                                         "zenvora_version",
                                         "architecture",
                                         "cpu_vendor",
                                         "cpu_model",
                                         "graphics_model",
                                         "graphics_vendor",
                                         "guid",
                                         "image_version",
                                         "locale",
                                         "login_openid",
                                         "login_type",
                                         "main_version",
                                         "media_channel",
                                         "norvi",
                                         "region",
                                         "system_version",
                                         "max_disk_size",
                                         "crv_install_time",
                                         "crv_open_time"};
  // Equal sizes plus a check of each name prove that the two key sets are the same, so an extra
  // key fails as well as a missing one.
  ASSERT_EQ(env.size(), keys.size());
  for (const auto& key : keys) EXPECT_TRUE(env.contains(key)) << key;
  // A default EnvInfo marks unread facts with negative numbers such as -1 and -2, and unread text
  // with an empty string.
  EXPECT_EQ(env["client_type"], -1);
  EXPECT_EQ(env["vt_state"], -2);
  EXPECT_EQ(env["locale"], "");
  EXPECT_TRUE(env["max_disk_size"].is_number_unsigned());
  // Converting to JSON and back must lose nothing, even for the initial values.
  EXPECT_EQ(env.get<EnvInfo>(), EnvInfo());
  // The 27 characters are 13 for the opening up to the inner brace and 14 for the quoted key. They
  // fix the key order at both levels.
  EXPECT_EQ(ClientUpdateRequestBody(EnvInfo(), "", 7).substr(0, 27),
            "{\"env_info\":{\"architecture\"");
}

TEST_F(ClientUpdateTest, CollectEnvInfoReadsTheProductFacts) {
  const auto& paths = state::ProductPaths::Get();
  using state::RegRoot;
  // The facts are spread over the machine and user roots and over several keys, as the collector
  // has to find each in its own place. Each value differs from the field's default, so a fact that
  // was not read shows up.
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kCurrentUser, paths.ProductKey(), "ClientType", 3));
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kLocalMachine, paths.ProductKey(), "ChannelId", 4321));
  ASSERT_TRUE(state::WriteRegString(RegRoot::kLocalMachine, paths.ProductKey(), "Version", "5.1"));
  // The box component's version is the one that is sent as zivi_version.
  ASSERT_TRUE(state::WriteRegString(RegRoot::kLocalMachine,
                                    paths.ComponentKey(state::kComponentBox), "Version", "2.2"));
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kCurrentUser,
                                   paths.ComponentKey(state::kComponentZenvora),
                                   "AppStoreLaunchTime", 1765000000));
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kCurrentUser, paths.StoreSettingsKey(),
                                   "PreDownloadSwitch", 0));
  ASSERT_TRUE(platform::CreateDirectories("C:\\Store"));
  ASSERT_TRUE(state::WriteRegString(RegRoot::kLocalMachine, paths.ProductKey(), "InstallPath",
                                    "C:\\Store"));
  EnvInfo env = CollectEnvInfo();
  EXPECT_EQ(env.client_type, 3);
  EXPECT_EQ(env.media_channel, "4321");
  EXPECT_EQ(env.main_version, "5.1");
  EXPECT_EQ(env.zivi_version, "2.2");
  EXPECT_EQ(env.zenvora_version, "1.0.0.0");
  EXPECT_EQ(env.image_version, "1.0.0.0");
  EXPECT_EQ(env.crv_open_time, 1765000000u);
  EXPECT_EQ(env.is_auto_pre_download, 0);
  EXPECT_EQ(env.is_open_market, 0);
  // The exact install time is not known to the test, so only a plausible lower bound is checked.
  EXPECT_GT(env.crv_install_time, 1700000000u);
  EXPECT_GT(env.cpu_core_number, 0);
  // The machine's facts are environment detection's.
  EXPECT_EQ(env.vt_state, env::VirtualizationStateForRequest());
  EXPECT_EQ(env.architecture, env::ProcessMachineFacts().architecture);
  EXPECT_EQ(env.login_openid, "");
}

}  // namespace
}  // namespace tool

namespace tool {
namespace {

// The fuzz target's corpus: every input is read without harm, and what is accepted survives the
// stored form.
TEST(ClientUpdateCorpus, EveryInputIsReadSafely) {
  std::string folder =
      platform::ToWindowsPath(std::string(ZENVORA_SOURCE_DIR) + "/fuzz/corpus/client_update");
  auto entries = platform::ListFolder(folder);
  ASSERT_TRUE(entries.has_value());
  ASSERT_GE(entries->size(), 5u);
  int accepted = 0;
  for (const auto& entry : *entries) {
    auto text = platform::ReadWholeFile(folder + "\\" + entry.name);
    ASSERT_TRUE(text.has_value()) << entry.name;
    std::string log_message;
    auto info = data::ParseClientUpdateAnswer(*text, log_message);
    // Refusing an input is a fine outcome. Only accepted ones have to survive being stored and
    // read back.
    if (!info) continue;
    ++accepted;
    EXPECT_EQ(data::ParseStoredClientUpdateInfo(data::StoredClientUpdateInfo(*info)), info)
        << entry.name;
  }
  EXPECT_EQ(accepted, 2);  // the good answer and the one with floating-point numbers
}

}  // namespace
}  // namespace tool
