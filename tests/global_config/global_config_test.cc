/*
 * Checks how the configuration is put together from its defaults, the JSON block appended to the
 * installer, and the command line. The tests write an installer image to a fixed path, pass
 * options to ParseArguments where needed, and then call InitInstallConfig for the block alone or
 * Init for the whole sequence. Options have to be parsed first, since they can replace the block
 * or override its values. Results are read from the configuration's fields and from the log, which
 * LogText closes. The last tests check small predicates on a bare object without any file.
 */
#include "global_config/global_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config_test_support.h"
#include "global_config/install_trailer.h"
#include "platform/files.h"

namespace param {
namespace {

constexpr char kExe[] = "C:\\Downloads\\ZenvoraInstaller.exe";

class GlobalConfigTest : public testing::LoggedTest {
 protected:
  // A failed assertion leaves just this helper, not the calling test, which then goes on with
  // whatever file exists.
  void WriteInstaller(const std::string& bytes) {
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
    ASSERT_TRUE(platform::WriteWholeFile(kExe, bytes));
  }
  // The block sits at the end of the file as the JSON followed by a trailer computed from that
  // same JSON. Passing different text to the two would no longer give a matching block.
  void WriteStamped(const std::string& json) {
    WriteInstaller("MZ-image" + json + EncodeTrailer(json));
  }
  // The log line as the log writes it, after the time stamp and the thread and process ids.
  static std::string Line(const std::string& function, const std::string& message) {
    return "[" + function + "]: " + message + "\n";
  }
};

// Binary mode keeps the bytes as they are, which matters for lengths and checksums. A corpus file
// that cannot be opened gives an empty string without an error.
std::string ReadCorpus(const std::string& name) {
  std::ifstream in(testing::CorpusPath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(GlobalConfigTest, EachWayOfMissingTheBlockLogsItsLineAndKeepsDefaults) {
  struct Case {
    const char* corpus;  // nullptr: no file at all
    const char* line;
  };
  // Each row breaks the reading of the block at a different stage, from a file that is absent to
  // one whose checksum disagrees, and each stage has its own log line.
  const Case cases[] = {
      {nullptr, "GetFileSizeEx failed."},
      {"shorter_than_trailer", "ReadFile read magic block failed."},
      {"length_zero", "compare magic failed."},
      {"length_past_start", "ReadFile failed."},
      {"md5_mismatch", "install json md5 mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Removes the previous round's image, so that the row without a corpus file really runs
    // without an installer.
    platform::DeleteFile(kExe);
    if (c.corpus) WriteInstaller(ReadCorpus(c.corpus));
    GlobalConfig config;
    config.InitInstallConfig(kExe);
    EXPECT_EQ(config.install_source, "");
    EXPECT_EQ(config.channel_id, 2000u);
    logging::Logger::Instance().Close();
    std::string log = LogText();
    EXPECT_NE(log.find(Line("ReadInstallConfig", c.line)), std::string::npos) << log;
    // After a failed read the source is empty, and this empty text still goes to the JSON parser.
    // That is why a parse failure is logged in addition to the line about the block.
    EXPECT_NE(log.find(Line("InitInstallConfig", "install source: ")), std::string::npos);
    EXPECT_NE(log.find("[InitInstallConfig]: parse install json failed: "), std::string::npos);
    // LogText has closed the log, and the next round needs it open for its own lines.
    logging::Logger::Instance().Open("zenvora_install");
  }
}

TEST_F(GlobalConfigTest, InstallerWithoutTrailerRunsOnDefaults) {
  WriteInstaller("MZ just a program image, nothing appended");
  GlobalConfig config;
  config.Init(kExe);
  EXPECT_EQ(config.channel_id, 2000u);
  std::string log = LogText();
  EXPECT_NE(log.find(Line("ReadInstallConfig", "compare magic failed.")), std::string::npos);
  EXPECT_NE(log.find(Line("Init", "install version: 1.0.0.0")), std::string::npos) << log;
  // With neither a block nor options, these are the defaults: pullup type 1 and install mode 0.
  EXPECT_NE(log.find(Line("ParseCmd", "[PullupType]: 1 [InstallMode]: 0")), std::string::npos);
}

TEST_F(GlobalConfigTest, EmbeddedBlockWithLowerCaseMd5IsApplied) {
  WriteInstaller(ReadCorpus("lower_case_md5"));
  GlobalConfig config;
  config.Init(kExe);
  EXPECT_EQ(config.channel_id, 2100u);
  EXPECT_EQ(config.install_mode, 2);
  // Stops the test when the list has another size, since the next lines index its first element.
  ASSERT_EQ(config.carousel_items.size(), 1u);
  EXPECT_EQ(config.carousel_items[0].url, "https://a/1.png");
  EXPECT_FALSE(config.carousel_items[0].ready);
  EXPECT_EQ(config.source_text, config.install_source);
  EXPECT_NE(LogText().find(Line("InitInstallConfig", "install source: " + config.install_source)),
            std::string::npos);
}

TEST_F(GlobalConfigTest, WrongTypeFailsTheWholeParseAndLogsTheRawText) {
  // The channel is valid and comes before the faulty member, yet it must not be applied: one wrong
  // type discards the whole block, so the channel stays at 2000 instead of 9.
  std::string json = R"({"channel_id": 9, "install_mode": "2"})";
  WriteStamped(json);
  GlobalConfig config;
  config.InitInstallConfig(kExe);
  EXPECT_EQ(config.channel_id, 2000u);
  EXPECT_EQ(config.install_mode, 0);
  // The raw text is kept even though nothing in it was applied.
  EXPECT_EQ(config.install_source, json);
  EXPECT_NE(LogText().find(Line("InitInstallConfig",
                                "parse install json failed: [json.exception.type_error.302] type "
                                "must be number, but is string raw: " +
                                    json)),
            std::string::npos);
}

TEST_F(GlobalConfigTest, FromSourceReplacesTheBlockAndIsCleanedToUtf8) {
  WriteStamped(R"({"channel_id": 9})");
  GlobalConfig config;
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, three bytes long, before the
  // JSON is parsed. Left in place, it would make the parse fail and lose the channel too.
  config.ParseArguments({"x", "--from-source", "{\"channel_id\": 7, \"display_name\": \"a\xff\"}"});
  config.InitInstallConfig(kExe);
  EXPECT_EQ(config.channel_id, 7u);
  EXPECT_EQ(config.display_name, "a\xEF\xBF\xBD");  // U+FFFD
  EXPECT_EQ(LogText().find("[ReadInstallConfig]"), std::string::npos);
}

TEST_F(GlobalConfigTest, PseudoProtocolTakenOutOfTheSourceOnce) {
  // The same text stands in two members, which shows that the removal takes one occurrence: the
  // protocol's own value becomes empty while extra_info keeps its copy.
  std::string json =
      R"({"client_pseudo_protocol": "zenvora://p", "extra_info": "zenvora://p", "app_id": "a"})";
  WriteStamped(json);
  GlobalConfig config;
  config.ParseArguments({"x", "--pseudo-protocol=zenvora://other"});
  config.Init(kExe);
  EXPECT_EQ(config.install_source,
            R"({"client_pseudo_protocol": "", "extra_info": "zenvora://p", "app_id": "a"})");
  EXPECT_EQ(config.source_text, config.install_source);
  EXPECT_EQ(config.client_pseudo_protocol, "zenvora://other");  // the option wins afterwards
}

TEST_F(GlobalConfigTest, OptionsOverrideTheBlock) {
  WriteStamped(
      R"({"channel_id": 2100, "install_mode": 0, "install_priority": 1, "pullup_type": 0})");
  GlobalConfig config;
  config.ParseArguments({"x", "--force-channel", "4294967296", "--app-install-mode=2", "--mode=bad",
                         "--full-install=5", "--disable-self-update=0",
                         "--download-directory=E:\\dl", "--install-action", "1", "--install-ui=1",
                         "--engine-type=1", "--sdk-product=s", "--client-type=4"});
  config.Init(kExe);
  EXPECT_EQ(config.channel_id, 4294967296u);
  // The forced channel is 2 to the power of 32, whose low 32 bits are all zero, so the registry
  // value is 0 while the configuration keeps the full number.
  EXPECT_EQ(config.RegistryChannelId(), 0u);
  // The option app-install-mode overrides install_priority, not install_mode: the block's 1
  // becomes 2.
  EXPECT_EQ(config.install_priority, 2);
  EXPECT_EQ(config.install_mode, 0);  // "bad" did not convert
  // The flag counts as set for 5 as well, not just for 1.
  EXPECT_TRUE(config.full_install);
  EXPECT_FALSE(config.disable_self_update);
  EXPECT_EQ(config.download_directory, "E:\\dl");
  EXPECT_EQ(config.install_action, 1);
  EXPECT_EQ(config.install_ui, 1);
  EXPECT_EQ(config.engine_type, 1);
  EXPECT_EQ(config.sdk_product, "s");
  EXPECT_EQ(config.client_type, 4);
  std::string log = LogText();
  EXPECT_NE(log.find(Line("ParseCmd", "[ForceChannel][Origin]:2100 [Force]: 4294967296")),
            std::string::npos)
      << log;
  // The pullup type 0 comes from the block and replaces the default of 1.
  EXPECT_NE(log.find(Line("ParseCmd", "[PullupType]: 0 [InstallMode]: 0")), std::string::npos);
}

// The app id names a folder that is removed with its contents: one that is not a plain name is
// refused with a line saying why, and the run goes on as if it had not been given.
TEST_F(GlobalConfigTest, AnAppIdThatIsNotAPlainNameNeverReachesTheConfiguration) {
  {
    // In this raw string the doubled backslashes are JSON escapes, so the decoded id is "..\..\x".
    // The log line below quotes the id with its backslashes doubled again.
    WriteStamped(R"({"channel_id": 9, "app_id": "..\\..\\x"})");
    GlobalConfig config;
    config.Init(kExe);
    EXPECT_EQ(config.app_id, "");
    EXPECT_EQ(config.channel_id, 9u);  // the rest of the block still applies
    EXPECT_FALSE(config.IsAppMode());
    std::string log = LogText();
    EXPECT_NE(log.find(Line("CheckAppId", R"(app id refused: "..\\..\\x" (install JSON) )"
                                          "contains a path separator")),
              std::string::npos)
        << log;
  }
  logging::Logger::Instance().Open("zenvora_install");
  {
    WriteStamped(R"({"app_id": "com.example.game"})");
    GlobalConfig config;
    config.ParseArguments({"x", "--app-id", "..\\..\\x"});
    config.Init(kExe);
    // The refusal happens before the override, so the id from the block survives instead of being
    // cleared.
    EXPECT_EQ(config.app_id, "com.example.game");  // the option counts as not given
    EXPECT_FALSE(config.options.app_id);
    std::string log = LogText();
    EXPECT_NE(log.find(Line("CheckAppId", R"(app id refused: "..\\..\\x" (option app-id) )"
                                          "contains a path separator")),
              std::string::npos)
        << log;
  }
}

TEST(GlobalConfigPredicates, AppModeAndSdkStart) {
  struct Case {
    std::string app_id;
    std::optional<int32_t> app_pullup_type;
    bool app_mode;
  };
  // App mode needs an id, a pullup type other than 2, and an id outside the SDK's prefix. The
  // prefix includes its final dot, so "com.pccrvsdk.installer" is an ordinary app. An unset pullup
  // type does not prevent app mode.
  const Case cases[] = {
      {"", 0, false},
      {"com.example.game", 0, true},
      {"com.example.game", std::nullopt, true},
      {"com.example.game", 2, false},
      {"com.pccrvsdk.install.x", 0, false},
      {"com.pccrvsdk.install.", 0, false},
      {"com.pccrvsdk.installer", 0, true},
  };
  for (const Case& c : cases) {
    GlobalConfig config;
    config.app_id = c.app_id;
    config.app_pullup_type = c.app_pullup_type;
    EXPECT_EQ(config.IsAppMode(), c.app_mode) << c.app_id;
  }
  GlobalConfig config;
  EXPECT_FALSE(config.IsStartedBySdk());
  config.source_trace = "PccrvSdk";
  EXPECT_TRUE(config.IsStartedBySdk());
  // The comparison is case-sensitive, so the lower-case spelling does not count as a start by the
  // SDK.
  config.source_trace = "pccrvsdk";
  EXPECT_FALSE(config.IsStartedBySdk());
}

TEST(GlobalConfigPredicates, RegistryChannelIdKeepsLow32Bits) {
  GlobalConfig config;
  // The pairs sit around the 32-bit boundary: 2 to the power of 32 gives 0, one more gives 1, and
  // the largest 64-bit value gives 4294967295.
  for (auto [id, stored] : {std::pair<uint64_t, uint64_t>{2000, 2000},
                            {4294967296u, 0},
                            {4294967297u, 1},
                            {UINT64_MAX, 4294967295u}}) {
    config.channel_id = id;
    EXPECT_EQ(config.RegistryChannelId(), stored);
  }
}

}  // namespace
}  // namespace param
