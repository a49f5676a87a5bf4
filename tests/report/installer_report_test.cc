// The installer's events: which elements each card reports on each page, the parameters every
// event carries, and the fields that only some events add.
#include "report/installer_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "global_config/global_config.h"
#include "report/report_event.h"
#include "state/product_paths.h"
#include "support/machine_fixture.h"

namespace {

struct Event {
  std::string code;
  report::EventParams params;
};

class InstallerReportTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
    saved_ = param::GlobalConfig::Instance();
    param::GlobalConfig& c = param::GlobalConfig::Instance();
    c.app_id = "com.example.tiles";
    c.app_type = 2;
    c.channel_id = 3001;
    c.build_id = 77;
    c.version = "2.1.0.5";
    c.source_text = "store";
    c.error_code = 0;
    c.duration_time = 0;
    report::SetEventSinkForTesting([this](const std::string& code, const report::EventParams& p) {
      events_.push_back({code, p});
    });
  }
  void TearDown() override {
    report::SetEventSinkForTesting(nullptr);
    param::GlobalConfig::Instance() = saved_;
    MachineTest::TearDown();
  }
  // "element[:legacy]" of each event, in order.
  std::vector<std::string> Elements() const {
    std::vector<std::string> out;
    for (const Event& e : events_) {
      auto legacy = e.params.find("legacy");
      out.push_back(e.params.at("element_id") +
                    (legacy == e.params.end() ? "" : ":" + legacy->second));
    }
    return out;
  }

  param::GlobalConfig saved_;
  std::vector<Event> events_;
};

struct CardCase {
  int install_ui;
  const char* card;
  std::vector<std::string> elements;  // with the automatic flag where the element carries one
};

// Each card reports its own elements, on the page of its window; the automatic flag goes only
// with the elements that carry it.
TEST_F(InstallerReportTest, EachCardReportsItsElementsOnItsPage) {
  const CardCase cases[] = {
      {0,
       "install_start_card",
       {"close_btn:1", "mini_btn:1", "install_btn:1", "authorize_option:1", "terms_label:1",
        "expand_btn:1"}},
      {0,
       "custom_install_card",
       {"browse_btn", "start_menu_option", "desktop_link_option", "auto_start_option"}},
      {0, "installing_card", {"feedback_icon", "feedback_label"}},
      {0, "install_complete_card", {"complete_btn:1"}},
      {1,
       "install_start_card",
       {"confirm_btn:1", "cancel_btn:1", "authorize_option:1", "terms_label:1"}},
      {1, "installing_card", {"none_element"}},
      {1, "install_complete_card", {}},
  };
  for (const CardCase& c : cases) {
    param::GlobalConfig::Instance().install_ui = c.install_ui;
    events_.clear();
    report::ReportCardElements(true, c.card, true);
    EXPECT_EQ(Elements(), c.elements) << c.install_ui << " " << c.card;
    for (const Event& e : events_) {
      EXPECT_EQ(e.code, "qx_imp");
      EXPECT_EQ(e.params.at("page_id"), c.install_ui == 1 ? "popup_sdk_install" : "popup_install");
      EXPECT_EQ(e.params.at("card_id"), c.card);
    }
  }
}

// Every event carries the installer's parameters; the installing card's end adds the error code
// and the run time in milliseconds; switches report "enable" or "disable".
TEST_F(InstallerReportTest, EventsCarryTheInstallersParametersAndTheCardsEndItsOutcome) {
  param::GlobalConfig& c = param::GlobalConfig::Instance();
  c.install_ui = 0;
  c.error_code = 107;
  c.duration_time = 12'345'678;  // 100-ns ticks: 1234 ms
  c.create_desktop_link = 1;
  c.create_start_menu_link = 0;
  report::ReportCardElements(false, "installing_card", false);
  report::ReportCardElements(true, "custom_install_card", false);
  ASSERT_EQ(events_.size(), 6u);

  const std::map<std::string, std::string> installer = {{"appid", "com.example.tiles"},
                                                        {"apptype", "2"},
                                                        {"channel_id", "3001"},
                                                        {"build_id", "77"},
                                                        {"installer_version", "2.1.0.5"},
                                                        {"from_source", "store"},
                                                        {"new_install", "1"},
                                                        {"exp_id", ""}};
  for (const Event& e : events_) {
    for (const auto& [key, value] : installer) {
      ASSERT_TRUE(e.params.count(key)) << e.code << " lacks " << key;
      EXPECT_EQ(e.params.at(key), value) << e.code << " " << key;
    }
  }
  EXPECT_EQ(events_[0].code, "qx_imp_end");
  EXPECT_EQ(events_[0].params.at("error_code"), "107");
  EXPECT_EQ(events_[0].params.at("duration_time"), "1234");
  EXPECT_EQ(events_[2].code, "qx_imp");
  EXPECT_EQ(events_[2].params.count("error_code"), 0u);  // only the installing card's end
  EXPECT_EQ(events_[3].params.at("setup"), "disable");   // start menu
  EXPECT_EQ(events_[4].params.at("setup"), "enable");    // desktop link
}

// The failure report names the component and every code and message of the failure.
TEST_F(InstallerReportTest, TheInstallErrorCarriesEveryCodeAndMessage) {
  param::GlobalConfig& c = param::GlobalConfig::Instance();
  c.install_ui = 1;
  c.error_code = 103;
  c.detail_code_0 = -2;
  c.detail_code_3 = 9;
  c.current_component = "zivi";
  c.error_message = "unpack failed";
  report::ReportInstallError({{"extra", "1"}});
  ASSERT_EQ(events_.size(), 1u);
  const Event& e = events_[0];
  EXPECT_EQ(e.code, "qx_error");
  const std::map<std::string, std::string> expected = {
      {"page_id", "popup_sdk_install"}, {"card_id", "installing_card"},
      {"current_component", "zivi"},    {"error_code", "103"},
      {"detail_code_0", "-2"},          {"detail_code_1", "0"},
      {"detail_code_3", "9"},           {"error_message", "unpack failed"},
      {"error_message_1", ""},          {"extra", "1"},
      {"appid", "com.example.tiles"}};
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(e.params.count(key)) << key;
    EXPECT_EQ(e.params.at(key), value) << key;
  }
}

}  // namespace
