/*
 * Checks how command line arguments become optional values, where an option that is absent or does
 * not convert stays unset. The tests go through Parse, which puts a program name in front, and
 * compare the resulting options with expected values. They cover an empty line, every listed
 * option in one of its two forms, and the edge cases of syntax and number ranges.
 */
#include "global_config/command_line.h"

#include <gtest/gtest.h>

namespace param {
namespace {

// The parser treats the first argument as the program's name, so one is inserted here. Without it
// the first option of each test would be skipped.
CommandLineOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ZenvoraInstaller.exe");
  return ParseCommandLine(args);
}

TEST(CommandLine, NothingGivenNothingSet) {
  CommandLineOptions o = Parse({});
  // Each operand asks whether the optional holds a value, so an option wrongly set to 0 would be
  // noticed too.
  EXPECT_FALSE(o.force_channel || o.mode || o.pullup_type || o.app_id || o.from_source);
  // Here even the program name is missing: an empty list must be handled without reading its first
  // element.
  EXPECT_FALSE(ParseCommandLine({}).mode);
}

TEST(CommandLine, EveryOptionInBothForms) {
  // The forms "--name=value" and "--name value" are mixed on purpose. The JSON value contains an
  // equals sign itself, so the split has to happen at the first one, and -1 after a space must be
  // taken as a value.
  CommandLineOptions o = Parse({"--force-channel=4294967296",
                                "--mode",
                                "2",
                                "--pullup-type=0",
                                "--show-install-tips",
                                "1",
                                "--disable-self-update=1",
                                "--full-install",
                                "1",
                                "--auto-start-market=0",
                                "--client-type",
                                "-1",
                                "--create-desktop-link=0",
                                "--create-start-menu-link",
                                "0",
                                "--show-tray-icon=0",
                                "--engine-type",
                                "2",
                                "--install-action=1",
                                "--install-ui",
                                "1",
                                "--app-install-mode=3",
                                "--app-id",
                                "com.example.game",
                                "--from-source={\"a\": \"b=c\"}",
                                "--download-directory",
                                "D:\\下载",
                                "--pseudo-protocol=zenvora://x",
                                "--sdk-product",
                                "sdk"});
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so a narrower type would
  // yield 0.
  EXPECT_EQ(o.force_channel, 4294967296u);
  EXPECT_EQ(o.mode, 2);
  // An unset optional does not equal 0, so this also proves that the option was recognised.
  EXPECT_EQ(o.pullup_type, 0);
  EXPECT_EQ(o.show_install_tips, 1);
  EXPECT_EQ(o.disable_self_update, 1);
  EXPECT_EQ(o.full_install, 1);
  EXPECT_EQ(o.auto_start_market, 0);
  EXPECT_EQ(o.client_type, -1);
  EXPECT_EQ(o.create_desktop_link, 0);
  EXPECT_EQ(o.create_start_menu_link, 0);
  EXPECT_EQ(o.show_tray_icon, 0);
  EXPECT_EQ(o.engine_type, 2);
  EXPECT_EQ(o.install_action, 1);
  EXPECT_EQ(o.install_ui, 1);
  EXPECT_EQ(o.app_install_mode, 3);
  EXPECT_EQ(o.app_id, "com.example.game");
  EXPECT_EQ(o.from_source, "{\"a\": \"b=c\"}");
  EXPECT_EQ(o.download_directory, "D:\\下载");
  EXPECT_EQ(o.pseudo_protocol, "zenvora://x");
  EXPECT_EQ(o.sdk_product, "sdk");
}

struct Case {
  std::vector<std::string> args;
  std::optional<int32_t> mode;
  std::optional<std::string> app_id;
  std::optional<uint64_t> force_channel;
};

TEST(CommandLine, SyntaxAndBadValues) {
  // The numeric limits lie one past the range: 4294967296 does not fit the 32-bit mode, and
  // 18446744073709551616 is one more than the largest 64-bit unsigned value. They must be refused,
  // not wrapped to 0.
  const Case cases[] = {
      // Unknown options, stray words and single dashes are ignored; nothing else is lost.
      {{"--unknown", "x", "stray", "-m", "--mode=2", "--help"}, 2, {}, {}},
      {{"--MODE=2", "--app-id=a"}, {}, "a", {}},
      // A value that does not convert unsets only its own option.
      {{"--mode=two", "--app-id=a", "--force-channel=7"}, {}, "a", 7},
      {{"--mode=2x", "--force-channel=-1"}, {}, {}, {}},
      {{"--mode=4294967296", "--force-channel=18446744073709551616"}, {}, {}, {}},
      {{"--mode= ", "--force-channel="}, {}, {}, {}},
      {{"--mode=" + std::string(100000, '9')}, {}, {}, {}},
      // The last of repeated options counts.
      {{"--mode=1", "--mode", "2"}, 2, {}, {}},
      // "--name value" takes the next argument whatever it looks like.
      {{"--app-id", "--mode", "2"}, {}, "--mode", {}},
      {{"--app-id", "-x", "--mode", "-3"}, -3, "-x", {}},
      // A known option without a value at the end is not given; an empty value is a value.
      {{"--mode=1", "--app-id"}, 1, {}, {}},
      {{"--app-id="}, {}, "", {}},
      {{"--app-id=a=b"}, {}, "a=b", {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Arguments are cut to 40 characters because one case carries a hundred thousand digits, which
    // would flood the trace.
    for (const auto& a : c.args) joined += a.substr(0, 40) + " ";
    SCOPED_TRACE(joined);
    CommandLineOptions o = Parse(c.args);
    // Two empty optionals compare equal, so an empty expectation demands that the option is unset.
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.app_id, c.app_id);
    EXPECT_EQ(o.force_channel, c.force_channel);
  }
}

}  // namespace
}  // namespace param
