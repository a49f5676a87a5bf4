#include "store_launch/launch_market.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/product_paths.h"
#include "support/child.h"
#include "support/machine_fixture.h"
#include "support/wait.h"

namespace launch_market {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(LaunchMarketUrls, PercentEncodingAndFormats) {
  EXPECT_EQ(PercentEncode(R"({"a":1})"), "%7B%22a%22%3A1%7D");
  // Letters, digits and - . _ ~ stay as they are. é is two bytes in UTF-8, so it becomes two
  // escapes, %C3%A9.
  EXPECT_EQ(PercentEncode("aZ09-._~ /é"), "aZ09-._~%20%2F%C3%A9");
  // The report text goes in as given: the builder does not encode it again, so callers must pass
  // it already encoded.
  EXPECT_EQ(
      WindowActiveUrl(2000, "%7B%7D", true),
      "zenvora://client/windowActive?crv_downloader_channel_id=2000&report_info=%7B%7D&silent=1");
  // 4294967296 is 2^32, which shows that the channel id is not cut to 32 bits.
  EXPECT_EQ(
      InstallAndNoticeUrl(4294967296, "com.x", -1, "ch"),
      "zenvora://app/installAndNoticeDownloader?crv_downloader_channel_id=4294967296&pkgname=com.x"
      "&game_type=-1&apk_channel=ch&silent=1");
  EXPECT_EQ(
      AppAutoAdaptiveUrl(7, "com.y", 2, "E", "R", false, true),
      "zenvora://app/callAppAutoAdaptiveEnv?crv_downloader_channel_id=7&pkgname=com.y&game_type=2"
      "&extra_info=E&report_info=R&silent=0&app_pullup_type=1");
}

class LaunchMarket : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
    // The configuration holds a once-flag and cannot be assigned: reset the parts used here.
    static_cast<param::InstallJson&>(config()) = param::InstallJson();
    config().install_source.clear();
    logging::Logger::Instance().Open("zenvora_install");
  }
  void TearDown() override {
    logging::Logger::Instance().Close();
    MachineTest::TearDown();
  }
  static param::GlobalConfig& config() { return param::GlobalConfig::Instance(); }

  // Closes the logger before reading so that the file holds everything logged so far, then opens
  // it again for the code that still has to log.
  std::string LogText() {
    logging::Logger::Instance().Close();
    std::string text = platform::ReadWholeFile(logging::Logger::Instance().path()).value_or("");
    logging::Logger::Instance().Open("zenvora_install");
    return text;
  }

  // Installs the fixture program as the store of the store component's folder.
  std::string InstallStore() {
    std::string folder = state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora);
    platform::CreateDirectories(folder);
    std::string store = folder + "\\ZenvoraStore.exe";
    fs::copy_file(testing_support::Executable(testing_support::BuildDir() +
                                              "/tools/services/fixtures/zenvora-fixture-program"),
                  Host(store));
    return store;
  }

  // The store starts recorded in the machine, waiting up to five seconds for `count` of them.
  std::vector<json> Runs(size_t count) {
    std::vector<json> runs;
    testing_support::WaitUntil(
        [&] {
          // Each poll reads the file from the start; without clearing, earlier records would be
          // counted twice.
          runs.clear();
          std::ifstream in(root() + "/fixture-runs.jsonl");
          for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
          return runs.size() >= count;
        },
        std::chrono::seconds(5));
    // After a timeout this returns however many records there are, so callers check the size
    // before using an element.
    return runs;
  }
};

TEST_F(LaunchMarket, ExtraTextsFromTheRawConfiguration) {
  struct Case {
    const char* raw;
    const char* extra;
    const char* report;
    const char* apk;
  } cases[] = {
      {R"({"report_info":{"a":1}})", "", R"({"a":1})", ""},
      {R"({"extra_info":"x"})", R"("x")", "", ""},
      {R"({"extra_info":{"apk_channel":"c1","k":[1, 2]}})", R"({"apk_channel":"c1","k":[1,2]})", "",
       "c1"},
      {R"({"extra_info":{"apk_channel":5}})", R"({"apk_channel":5})", "", ""},
      {"", "", "", ""},
      {"not json", "", "", ""},
  };
  // Objects come back as compact JSON, so [1, 2] loses its space, and a plain text keeps its
  // quotes. The apk channel must be a text: the number 5 gives an empty result.
  for (const Case& c : cases) {
    config().install_source = c.raw;
    EXPECT_EQ(GetExtraInfo(), c.extra) << c.raw;
    EXPECT_EQ(GetReportInfo(), c.report) << c.raw;
    EXPECT_EQ(GetApkChannel(), c.apk) << c.raw;
  }
  std::string log = LogText();
  // Each getter parses the raw text itself, so the bad input leaves one message per getter name.
  EXPECT_NE(log.find("[GetExtraInfo]: json parse fail, message: "), std::string::npos) << log;
  EXPECT_NE(log.find("[GetReportInfo]: json parse fail, message: "), std::string::npos);
  EXPECT_NE(log.find("[GetApkChannel]: json parse fail, message: "), std::string::npos);
}

TEST_F(LaunchMarket, DirectLaunchStartsTheStoreOrLogsTheCancel) {
  InstallStore();
  // The store is installed, so the cancel comes from the pull-up type 0 and not from a missing
  // program.
  config().pullup_type = 0;
  DirectlyLaunchMarket();
  EXPECT_NE(LogText().find("[DirectlyLaunchMarket]: NotifyMarketLaunch canceled.PullupType::kNone"),
            std::string::npos);

  config().pullup_type = 2;
  config().channel_id = 2001;
  config().install_source = R"({"report_info":{"a":1}})";
  DirectlyLaunchMarket();
  auto runs = Runs(1);
  // Exactly one record also confirms that the cancelled call above started nothing.
  ASSERT_EQ(runs.size(), 1u);
  // The program's own path depends on the machine, so argv[0] is compared with itself and only the
  // arguments count. The report {"a":1} arrives encoded as %7B%22a%22%3A1%7D, and --silent carries
  // an empty value.
  EXPECT_EQ(runs[0]["argv"], json({runs[0]["argv"][0], "--from", "1002", "--pseudo-protocol",
                                   "zenvora://client/windowActive?crv_downloader_channel_id=2001"
                                   "&report_info=%7B%22a%22%3A1%7D&silent=1",
                                   "--silent", ""}));
}

TEST_F(LaunchMarket, PseudoProtocolGoesToARunningStoreOverIpc) {
  std::string store = InstallStore();
  config().pullup_type = 1;
  LaunchWithPseudoProtocol("zenvora://x");
  auto runs = Runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({runs[0]["argv"][0], "--pseudo-protocol", "zenvora://x"}));

  // A store that stays running: only the packet arrives.
  std::ofstream(root() + "/fixture-programs.json")
      << R"({"ZenvoraStore.exe": {"stay_seconds": 20}})";
  testing_support::Child listener(
      {testing_support::Executable(testing_support::BuildDir() + "/tools/ipc/zenvora-ipc"),
       "listen", "AppStore"},
      {.stderr_to_stdout = true, .stderr_path = {}});
  ASSERT_TRUE(listener.WaitForLine("listening on", std::chrono::seconds(20)));
  ASSERT_EQ(platform::RunProcess(store, "", false), 0u);
  ASSERT_TRUE(testing_support::WaitUntil(
      [] { return !platform::FindProcessesByName("zenvorastore.exe").empty(); }));
  ASSERT_EQ(Runs(2).size(), 2u);
  LaunchWithPseudoProtocol("zenvora://y");
  auto line = listener.ReadLine(std::chrono::seconds(5));
  ASSERT_TRUE(line);
  json packet = json::parse(*line);
  EXPECT_EQ(packet["to"], 10001);
  EXPECT_EQ(packet["msg_id"], 10003);
  EXPECT_EQ(packet["data"], json({{"content", "zenvora://y"}}));
  EXPECT_EQ(packet["handle_self_ipc"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Runs(2).size(), 2u);  // no second store
  for (const auto& p : platform::FindProcessesByName("ZenvoraStore.exe"))
    platform::TerminateProcess(p.pid, 1);
}

}  // namespace
}  // namespace launch_market
