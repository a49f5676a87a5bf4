// The downloader-policy answer and request, and the name of the downloaded installer.
#include "self_update/self_update.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tool {
namespace {

TEST(PolicyAnswer, ReadsEveryNumberKindAndRefusesTheRest) {
  // The need text is spliced in as raw JSON, so a case picks the type as well as the value: 1
  // makes a number, and the same digit with escaped quotes makes a string.
  auto answer = [](const std::string& need, const std::string& msg = "SUCCESS") {
    return R"({"code":0,"msg":")" + msg + R"(","data":{"need_update":)" + need +
           R"(,"policy_id":7,"supply_id":8,"download_url":"https://h/i.exe"}})";
  };
  struct Case {
    std::string body;
    std::optional<int32_t> need_update;  // nothing: no policy
    bool logged;                         // an error text for the log
  };
  // Booleans count as 1 and 0, and fractions are cut toward zero: 1.9 gives 1 and -0.5 gives 0.
  // Numbers outside 32 bits are refused instead of being cut down.
  const Case cases[] = {
      {answer("1"), 1, false},
      {answer("true"), 1, false},
      {answer("false"), 0, false},
      {answer("1.9"), 1, false},
      {answer("-0.5"), 0, false},
      {answer("2"), 2, false},
      {answer("1", "success"), std::nullopt, false},  // only "SUCCESS" counts, silently
      {answer("1", "FAIL"), std::nullopt, false},
      {answer("\"1\""), std::nullopt, true},
      {answer("null"), std::nullopt, true},
      {answer("4294967297"), std::nullopt, true},  // would wrap to 1
      {answer("1e300"), std::nullopt, true},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":7,"supply_id":8}})", std::nullopt,
       true},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":7,"supply_id":8,
           "download_url":5}})",
       std::nullopt, true},
      {R"({"msg":"SUCCESS","data":[]})", std::nullopt, true},
      {R"({"msg":"SUCCESS"})", std::nullopt, true},
      {R"({"msg":0})", std::nullopt, true},
      {R"({"code":0,"msg":"SUCC)", std::nullopt, true},
      {"", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so the text of an earlier failure cannot pass for this one's.
    std::string error;
    auto policy = ParsePolicyAnswer(c.body, error);
    EXPECT_EQ(policy.has_value(), c.need_update.has_value()) << c.body;
    EXPECT_EQ(!error.empty(), c.logged) << c.body << " " << error;
    // The EXPECT lines above do not stop the test, so both sides are checked again before they are
    // dereferenced.
    if (policy && c.need_update) {
      EXPECT_EQ(policy->need_update, *c.need_update) << c.body;
      EXPECT_EQ(policy->policy_id, 7);
      EXPECT_EQ(policy->supply_id, 8);
      EXPECT_EQ(policy->download_url, "https://h/i.exe");
    }
  }
  std::string error;
  ParsePolicyAnswer(answer("\"1\""), error);
  EXPECT_EQ(error, "[json.exception.type_error.302] type must be number, but is string");
}

TEST(PolicyRequest, CompactWithSortedKeys) {
  EnvInfo env;
  env.guid = "g";
  std::string body = PolicyRequestBody(env, R"({"channel_id":2100})", "5.0.1.2");
  // Searching backward from position 0 can match only at the very start, which makes this a prefix
  // test. Sorted keys put env_info before report_data and version.
  EXPECT_EQ(body.rfind(R"({"env_info":{)", 0), 0u) << body;
  nlohmann::json parsed = nlohmann::json::parse(body);
  EXPECT_EQ(parsed.size(), 3u);
  // The report data stays a string that holds JSON text; it is not nested as an object.
  EXPECT_EQ(parsed["report_data"], R"({"channel_id":2100})");
  EXPECT_EQ(parsed["version"], "5.0.1.2");
  EXPECT_EQ(parsed["env_info"]["guid"], "g");
  EXPECT_EQ(body.find(' '), std::string::npos);
}

TEST(NewInstaller, NameAndParameters) {
  // The name takes the number modulo 10000 without padding, so 10000 gives 0 and not 0000.
  EXPECT_EQ(NewInstallerFileName(133456789012345678ull), "zenvora_installer_5678.exe");
  EXPECT_EQ(NewInstallerFileName(10000), "zenvora_installer_0.exe");
  EXPECT_EQ(kNewInstallerParameters, "--disable-self-update \"1\" ");
}

}  // namespace
}  // namespace tool
