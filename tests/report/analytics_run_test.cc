// The installer's events end to end: the analytics client started as the installer starts it,
// events reported by the windows' helpers, and what a collector on 127.0.0.1 receives.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "global_config/global_config.h"
#include "report/analytics_setup.h"
#include "report/installer_report.h"
#include "settings/settings.h"
#include "state/product_paths.h"
#include "support/machine_fixture.h"
#include "tasks/background_tasks.h"
#include "test_collector.h"
#include "velmark/velmark_client.h"

namespace {

class AnalyticsRunTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
    saved_ = param::GlobalConfig::Instance();
    velmark_test::TestKeys();  // the collector's key becomes the client's
  }
  void TearDown() override {
    report::StopAnalytics();
    tool::WaitForTrackedTasks(std::chrono::seconds(30));
    tool::UseSettings(tool::Settings());
    param::GlobalConfig::Instance() = saved_;
    MachineTest::TearDown();
  }
  param::GlobalConfig saved_;
};

// Every event carries the common parameters, the getters' values and the installer's parameters;
// the first one goes out from a thread of its own, the others follow it.
TEST_F(AnalyticsRunTest, EventsReachTheCollectorWithCommonParametersGettersAndTheirOwn) {
  velmark_test::TestCollector collector;
  tool::Settings settings;
  settings.analytics_host = "127.0.0.1";
  settings.analytics_port = collector.port();
  tool::UseSettings(settings);
  param::GlobalConfig& c = param::GlobalConfig::Instance();
  c.install_ui = 1;
  c.app_id = "com.example.tiles";
  c.channel_id = 3001;

  report::StartAnalytics();
  report::ReportCardElements(true, "install_start_card", false);
  ASSERT_TRUE(collector.WaitForUploads(4, std::chrono::seconds(30)));

  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> elements;
  for (const velmark_test::DecodedUpload& up : collector.uploads()) {
    EXPECT_EQ(up.event_code, "qx_imp");
    const auto& p = up.params;
    elements.insert(p.at("element_id"));
    struct Expected {
      const char* key;
      std::string value;
    };
    const Expected fixed[] = {
        // common parameters
        {"biz_id", "Zenvora"},
        {"system_type", "windows"},
        {"guid", VelmarkClient::VelmarkDeviceId()},
        // getters
        {"region", "CN"},
        {"imei", ""},
        {"login_openid", ""},
        {"is_system_tray_mode", "-1"},
        {"exp_id", "0"},  // a getter's value wins over the event's own (no experiment here)
        // the event's own and the installer's parameters
        {"page_id", "popup_sdk_install"},
        {"card_id", "install_start_card"},
        {"appid", "com.example.tiles"},
        {"channel_id", "3001"},
    };
    for (const Expected& e : fixed) {
      ASSERT_TRUE(p.count(e.key)) << up.event_code << " lacks " << e.key;
      EXPECT_EQ(p.at(e.key), e.value) << e.key;
    }
    EXPECT_TRUE(std::regex_match(p.at("session_id"), guid)) << p.at("session_id");
    for (const char* present : {"cpu_core_number", "locale", "system_version", "resolution", "dpi",
                                "zenvora_version", "vdi_disc_type", "n36"}) {
      EXPECT_TRUE(p.count(present)) << "lacks " << present;
    }
  }
  EXPECT_EQ(elements, (std::set<std::string>{"confirm_btn", "cancel_btn", "authorize_option",
                                             "terms_label"}));
}

}  // namespace
