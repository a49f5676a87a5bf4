/*
 * Pins what ParseInstallJson makes of a JSON text: the values an InstallJson holds before parsing,
 * how numbers, flags, strings and lists convert into it, and what is left after a failure. The
 * defaults checked first are also the yardstick for the failure rows, where an untouched object
 * shows as channel_id 2000, install_mode 0 and create_desktop_link 1. Success is reported twice,
 * by the return value and by an empty error string, and the two have to agree.
 */
#include "global_config/install_json.h"

#include <gtest/gtest.h>

namespace param {
namespace {

TEST(InstallJson, DefaultsHoldValues) {
  InstallJson d;
  EXPECT_EQ(d.channel_id, 2000u);
  EXPECT_EQ(d.build_id, 0u);
  EXPECT_EQ(d.source_trace, "");
  EXPECT_EQ(d.version, "1.0.0.0");
  EXPECT_EQ(d.client_type, -1);
  EXPECT_EQ(d.zenvora_main_version, "1.0.0.0");
  EXPECT_EQ(d.app_type, 0);
  EXPECT_EQ(d.app_id, "");
  EXPECT_EQ(d.display_name, "");
  for (auto* flag : {&d.auto_start_market, &d.create_desktop_link, &d.create_start_menu_link,
                     &d.create_service, &d.show_tray_icon}) {
    EXPECT_EQ(*flag, 1);
  }
  EXPECT_EQ(d.client_pseudo_protocol, "");
  // The list is optional, and its default is present but empty, which is not the same as absent.
  // The ASSERT guards the dereference that follows.
  ASSERT_TRUE(d.carousel_image_url.has_value());
  EXPECT_TRUE(d.carousel_image_url->empty());
  EXPECT_EQ(d.install_mode, 0);
  EXPECT_EQ(d.pullup_type, 1);
  EXPECT_EQ(d.app_pullup_type, 0);
  EXPECT_EQ(d.install_priority, 0);
}

TEST(InstallJson, ReadsEveryMemberOverDefaults) {
  InstallJson j;
  std::string error;
  // 18446744073709551615 is 2^64 - 1, so channel_id survives only if it is read as an unsigned
  // 64-bit integer, not through a signed or floating type. The report_info object is not compared
  // with anything; it shows that an additional nested value does not fail the text.
  ASSERT_TRUE(ParseInstallJson(R"({
      "channel_id": 18446744073709551615, "build_id": 77, "source_trace": "PccrvSdk",
      "version": "3.1.0.2", "client_type": 4, "zenvora_main_version": "5.0.0.1", "app_type": 3,
      "app_id": "com.example.game", "display_name": "游戏", "auto_start_market": 0,
      "create_desktop_link": false, "create_start_menu_link": true, "create_service": 0,
      "show_tray_icon": 7, "client_pseudo_protocol": "zenvora://x",
      "carousel_image_url": ["https://h/1.png", "https://h/2.png"], "install_mode": 2,
      "pullup_type": 0, "app_pullup_type": 2, "install_priority": 5,
      "report_info": {"any": "thing"}})",
                               j, error))
      << error;
  EXPECT_EQ(j.channel_id, UINT64_MAX);
  EXPECT_EQ(j.build_id, 77u);
  EXPECT_EQ(j.source_trace, "PccrvSdk");
  EXPECT_EQ(j.version, "3.1.0.2");
  EXPECT_EQ(j.client_type, 4);
  EXPECT_EQ(j.zenvora_main_version, "5.0.0.1");
  EXPECT_EQ(j.app_type, 3);
  EXPECT_EQ(j.app_id, "com.example.game");
  EXPECT_EQ(j.display_name, "游戏");
  EXPECT_EQ(j.auto_start_market, 0);
  EXPECT_EQ(j.create_desktop_link, 0);
  EXPECT_EQ(j.create_start_menu_link, 1);
  EXPECT_EQ(j.create_service, 0);
  // Flags are plain integers and are not reduced to 0 or 1, so 7 stays 7, while the booleans above
  // become 0 and 1.
  EXPECT_EQ(j.show_tray_icon, 7);
  EXPECT_EQ(j.client_pseudo_protocol, "zenvora://x");
  EXPECT_EQ(j.carousel_image_url, (std::vector<std::string>{"https://h/1.png", "https://h/2.png"}));
  EXPECT_EQ(j.install_mode, 2);
  EXPECT_EQ(j.pullup_type, 0);
  EXPECT_EQ(j.app_pullup_type, 2);
  EXPECT_EQ(j.install_priority, 5);
}

// Numbers of every JSON kind, booleans for flags, and where a value of the wrong type fails the
// whole text (nothing of it is applied, even members read before the bad one).
struct NumberCase {
  const char* json;
  bool ok;
  uint64_t channel_id;
  int32_t install_mode;
  int32_t create_desktop_link;
};

TEST(InstallJson, NumberAndFlagTypes) {
  // Fractions are cut towards zero before the range is judged: 2.9 gives 2, -1.5 gives -1, and
  // -0.5 gives a valid unsigned 0, but -1.0 fails for channel_id. Integers and floats differ when
  // too large: the integer 4294967298 is 2^32 + 2 and becomes 2, whereas the float 3e9 lies above
  // 2147483647 and fails. Booleans are accepted for a flag but not for install_mode.
  const NumberCase cases[] = {
      {R"({"create_desktop_link": true})", true, 2000, 0, 1},
      {R"({"create_desktop_link": 1})", true, 2000, 0, 1},
      {R"({"create_desktop_link": false})", true, 2000, 0, 0},
      {R"({"create_desktop_link": 0.9})", true, 2000, 0, 0},
      {R"({"channel_id": 3000.7, "install_mode": 2.9})", true, 3000, 2, 1},
      {R"({"install_mode": -1.5})", true, 2000, -1, 1},
      {R"({"channel_id": -0.5})", true, 0, 0, 1},
      {R"({"channel_id": 4294967296})", true, 4294967296, 0, 1},
      {R"({"install_mode": 4294967298})", true, 2000, 2, 1},  // wraps into 32 bits
      {R"({"channel_id": 9, "install_mode": "2"})", false, 2000, 0, 1},
      {R"({"install_mode": true})", false, 2000, 0, 1},
      {R"({"channel_id": null})", false, 2000, 0, 1},
      {R"({"create_desktop_link": "1"})", false, 2000, 0, 1},
      {R"({"channel_id": 1e300})", false, 2000, 0, 1},
      {R"({"channel_id": -1.0})", false, 2000, 0, 1},
      {R"({"install_mode": 3e9})", false, 2000, 0, 1},
      {R"({"app_id": 5})", false, 2000, 0, 1},
      {R"({"carousel_image_url": "https://h/1.png"})", false, 2000, 0, 1},
      {R"({"carousel_image_url": ["a", 2]})", false, 2000, 0, 1},
      {R"([{"channel_id": 9}])", false, 2000, 0, 1},
      {R"({"channel_id": 9)", false, 2000, 0, 1},
      {"", false, 2000, 0, 1},
      {"{\"app_id\": \"\xff\"}", false, 2000, 0, 1},
      {R"({"unknown": "x", "channel_id": 9})", true, 9, 0, 1},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh object for each row keeps the defaults valid as the expected result of a failed
    // parse.
    InstallJson j;
    std::string error;
    EXPECT_EQ(ParseInstallJson(c.json, j, error), c.ok) << error;
    EXPECT_EQ(error.empty(), c.ok);
    EXPECT_EQ(j.channel_id, c.channel_id);
    EXPECT_EQ(j.install_mode, c.install_mode);
    EXPECT_EQ(j.create_desktop_link, c.create_desktop_link);
  }
}

TEST(InstallJson, ErrorTextsFollowTheJsonLibrary) {
  InstallJson j;
  std::string error;
  ParseInstallJson(R"({"install_mode": "2"})", j, error);
  EXPECT_EQ(error, "[json.exception.type_error.302] type must be number, but is string");
  // The same error string is passed again, so its old text has to be replaced, not extended, for
  // the prefix check to hold.
  ParseInstallJson("", j, error);
  // Searching backwards from position 0 can match only at the start. The remainder of the message,
  // with position and detail, is left open.
  EXPECT_EQ(error.rfind("[json.exception.parse_error.101]", 0), 0u) << error;
}

}  // namespace
}  // namespace param
