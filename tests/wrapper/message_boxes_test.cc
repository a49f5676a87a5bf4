// The message box and the feedback tip box on the headless backend: their ways out, their texts and
// buttons, the feedback actions and their reports.
#include "wrapper/message_boxes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "report/report_event.h"
#include "support/headless_kit.h"

namespace {

using testing_support::HeadlessKitTest;

constexpr char kMessageClass[] = "zenvora_install_messagebox";
constexpr char kTipClass[] = "zenvora_install_feedback_box";

// Keeps the whole parameter map, so a test can check both a value and whether a key is there at
// all.
struct Event {
  std::string code;
  report::EventParams params;
};

// Records reports under a mutex and offers ways to act on a box while ShowModal holds the test's
// thread. Such actions must be queued with Later before the modal call.
class BoxTest : public HeadlessKitTest {
 protected:
  void SetUp() override {
    HeadlessKitTest::SetUp();
    report::SetEventSinkForTesting([this](const std::string& code, const report::EventParams& p) {
      std::lock_guard lock(mutex_);
      events_.push_back({code, p});
    });
  }
  void TearDown() override {
    report::SetEventSinkForTesting(nullptr);
    HeadlessKitTest::TearDown();
  }
  // Clicks a control of `box` once its modal loop runs.
  void ClickLater(const std::string& window_class, ui_kit::WindowImplBase& box,
                  const std::string& control) {
    // The strings are copied because callers pass literals, whose temporaries are gone when the
    // action runs. The box is held by reference, so it must live until its modal loop ends.
    Later([=, this, &box] { ClickControl(window_class, box.PaintManager(), control); });
  }
  // Returns copies in the order of reporting, so callers can index the parameters without holding
  // the lock.
  std::vector<Event> Reports(const std::string& code) {
    std::lock_guard lock(mutex_);
    std::vector<Event> found;
    for (auto& e : events_)
      if (e.code == code) found.push_back(e);
    return found;
  }
  // Gives an empty string when the log does not exist, that is, when no link was opened.
  std::string OpenedUrls() {
    std::ifstream in(root() + "/opened-urls.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void SaveScreenshot(const std::string& window_class, const std::string& name) {
    std::filesystem::create_directories(testing_support::BuildDir() + "/screenshots");
    EXPECT_TRUE(backend_->FindWindow(window_class)
                    ->SavePng(testing_support::BuildDir() + "/screenshots/" + name));
  }

  std::mutex mutex_;
  std::vector<Event> events_;
};

struct WayOut {
  const char* control;  // nothing: the system's close
  int code;
};

// Each row leaves the box in one way and names the result ShowModal must give.
class MessageBoxWays : public BoxTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(MessageBoxWays, ReturnTheirCodeAndReportTheClick) {
  const WayOut& way = GetParam();
  wrapper::TinyMessageBox box("quit_install_card", "installing_card");
  ASSERT_TRUE(box.Create(nullptr, "title"));
  box.Fill("t", "x", {"1", "https://g/j"}, "退出", "取消");
  if (way.control) {
    ClickLater(kMessageClass, box, way.control);
  } else {
    // Closes the window without touching a button: the result is 0 and no click is reported.
    Later([this] { backend_->FindWindow(kMessageClass)->RequestClose(); });
  }
  EXPECT_EQ(box.ShowModal(), way.code);
  auto clicks = Reports("qx_clck");
  if (!way.control) {
    EXPECT_TRUE(clicks.empty());
    return;
  }
  ASSERT_EQ(clicks.size(), 1u);
  // Indexing a missing key yields an empty string, so an absent parameter fails the comparison
  // instead of throwing.
  EXPECT_EQ(clicks[0].params["element_id"], way.control);
  EXPECT_EQ(clicks[0].params["card_id"], "quit_install_card");
  EXPECT_EQ(clicks[0].params["source_card_id"], "installing_card");
  EXPECT_EQ(clicks[0].params["page_id"], "popup_install");
  // The count is 1 or 0 and is compared with a bool: duration_time must be there for confirm_btn
  // and absent for the other two.
  EXPECT_EQ(clicks[0].params.count("duration_time"), std::string(way.control) == "confirm_btn");
  EXPECT_FALSE(box.PaintManager().FindControl(way.control)->IsEnabled()) << "disabled after use";
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxWays,
                         ::testing::Values(WayOut{"confirm_btn", wrapper::kBoxConfirm},
                                           WayOut{"cancel_btn", wrapper::kBoxCancel},
                                           WayOut{"close_btn", wrapper::kBoxClose},
                                           WayOut{nullptr, 0}));

// Show creates, fills and runs the box in one call, so the test has no box object to reach
// controls through. It looks the window up by class and clicks by position.
TEST_F(BoxTest, ShowFillsTheBoxAndReportsItsExposure) {
  std::string title;
  Later([&] {
    auto* native = backend_->FindWindow(kMessageClass);
    // Read inside the queued action, while the box is still up.
    title = native->Title();
    SaveScreenshot(kMessageClass, "message_box.png");
    // The point depends on the layout. If the buttons move, this click misses and the box is not
    // dismissed.
    native->Click(392, 172);  // the cancel button
  });
  int code =
      wrapper::TinyMessageBox::Show(nullptr, "quit_install_card", "installing_card", "退出安装",
                                    "确定要退出安装LumacorCorvane程序吗？",
                                    {"123456", "https://group.example/join"}, "退出", "取消");
  EXPECT_EQ(code, wrapper::kBoxCancel);
  EXPECT_EQ(title, "LumacorCorvane");
  auto begins = Reports("qx_imp");
  auto ends = Reports("qx_imp_end");
  // One begin and one end for each of the three buttons, with the close button first.
  ASSERT_EQ(begins.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  std::vector<std::string> elements;
  for (auto& e : begins) elements.push_back(e.params["element_id"]);
  EXPECT_THAT(elements, ::testing::ElementsAre("close_btn", "confirm_btn", "cancel_btn"));
  EXPECT_EQ(begins[0].params["source_card_id"], "installing_card");
  EXPECT_EQ(begins[0].params["error_code"], "0");
}

TEST_F(BoxTest, FillPutsTheTitleTheContentAndTheGroupInTheirLabels) {
  wrapper::TinyMessageBox box("quit_install_card", "installing_card");
  ASSERT_TRUE(box.Create(nullptr, "title"));
  box.Fill("退出安装", "确定要退出安装LumacorCorvane程序吗？", {"123456", "https://g/j"}, "退出",
           "取消");
  // Names a missing control in its result, so a renamed label shows up as a readable mismatch and
  // not as a null dereference.
  auto text = [&](const char* control) {
    auto* c = box.PaintManager().FindControl(control);
    return c ? c->GetText() : std::string("(no ") + control + ")";
  };
  EXPECT_EQ(text("title_label"), "退出安装");
  EXPECT_EQ(text("content_label"), "确定要退出安装LumacorCorvane程序吗？");
  EXPECT_EQ(text("confirm_btn"), "退出");
  EXPECT_EQ(text("cancel_btn"), "取消");
  // Looks just for the number; the full wording is compared in the button tests.
  EXPECT_NE(text("feedback_label").find("123456"), std::string::npos) << text("feedback_label");
}

struct ButtonTexts {
  const char* confirm;
  const char* cancel;
  bool confirm_shown;
  bool cancel_shown;
  // Checked only when the confirm button is shown, so the 0 in the last row is never compared.
  int confirm_left;
};

class MessageBoxButtons : public BoxTest, public ::testing::WithParamInterface<ButtonTexts> {};

// With both texts the confirm button starts at 216. With an empty cancel text it moves to 326, and
// with both empty neither button is visible.
TEST_P(MessageBoxButtons, EmptyTextsHideButtonsAndALoneConfirmTakesTheCancelPlace) {
  const ButtonTexts& t = GetParam();
  wrapper::TinyMessageBox box("removeable_tip_card", "custom_install_card");
  ASSERT_TRUE(box.Create(nullptr, "x"));
  box.Fill("安装建议", "text", {"42", "https://g/j"}, t.confirm, t.cancel);
  auto& pm = box.PaintManager();
  // No modal loop runs here, so the layout is updated by hand before positions are read.
  pm.UpdateLayout();
  EXPECT_EQ(pm.FindControl("confirm_btn")->IsVisible(), t.confirm_shown);
  EXPECT_EQ(pm.FindControl("cancel_btn")->IsVisible(), t.cancel_shown);
  if (t.confirm_shown) {
    EXPECT_EQ(pm.FindControl("confirm_btn")->GetPos().left, t.confirm_left);
  }
  EXPECT_EQ(pm.FindControl("feedback_label")->GetText(), "加群反馈：42");
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxButtons,
                         ::testing::Values(ButtonTexts{"退出", "取消", true, true, 216},
                                           ButtonTexts{"确定", "", true, false, 326},
                                           ButtonTexts{"", "", false, false, 0}));

// Queues the link first and the system's close second. A link that closed the box would end
// ShowModal with its own code, so the 0 shows that the box stayed open.
TEST_F(BoxTest, FeedbackLinkOpensTheGroupAndLeavesTheBoxOpen) {
  wrapper::TinyMessageBox box("quit_install_card", "none_card");
  ASSERT_TRUE(box.Create(nullptr, "x"));
  box.Fill("t", "x", {"42", "https://group.example/join?id=42"}, "确认", "");
  ClickLater(kMessageClass, box, "feedback_label");
  Later([this] { backend_->FindWindow(kMessageClass)->RequestClose(); });
  EXPECT_EQ(box.ShowModal(), 0) << "still open after the link; closed by the system";
  EXPECT_NE(OpenedUrls().find("https://group.example/join?id=42"), std::string::npos);
  auto clicks = Reports("qx_clck");
  // Only the link counts as a click; the system's close adds no report.
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].params["element_id"], "feedback_label");
}

// A null setup means that the parameter must be absent, as it is for the close button, which
// carries no diagnosis choice.
struct TipCase {
  const char* button;
  bool untick;
  int code;
  const char* setup;
};

class TipBoxWays : public BoxTest, public ::testing::WithParamInterface<TipCase> {};

TEST_P(TipBoxWays, JoinAndForumCarryTheDiagnosisChoice) {
  const TipCase& c = GetParam();
  wrapper::FeedbackTipBox box("installing_card");
  ASSERT_TRUE(box.Create(nullptr, "x"));
  box.Fill({"5", "https://g/j"});
  // Queued before the button so that the choice has changed when the button reports it. The untick
  // itself sends no click report, hence the single one expected below.
  if (c.untick) ClickLater(kTipClass, box, "diagnosis_option");
  ClickLater(kTipClass, box, c.button);
  EXPECT_EQ(box.ShowModal(), c.code);
  auto clicks = Reports("qx_clck");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].params["card_id"], "install_feedback_tip_card");
  EXPECT_EQ(clicks[0].params["element_id"], c.button);
  if (c.setup) {
    EXPECT_EQ(clicks[0].params["setup"], c.setup);
  } else {
    // Uses count because indexing would insert the key and could not tell absent from empty.
    EXPECT_EQ(clicks[0].params.count("setup"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, TipBoxWays,
                         ::testing::Values(TipCase{"joinxw_btn", false, 1, "enable"},
                                           TipCase{"joinxw_btn", true, 1, "disable"},
                                           TipCase{"forum_btn", false, 2, "enable"},
                                           TipCase{"forum_btn", true, 2, "disable"},
                                           TipCase{"close_btn", false, 8, nullptr}));

// Goes through Show, where the join button both returns the confirm code and opens the group's
// link. As with the message box, the click is by position and depends on the layout.
TEST_F(BoxTest, TipBoxShowsTheGroupNumberAndOpensTheLink) {
  Later([this] {
    SaveScreenshot(kTipClass, "feedback_tip_box.png");
    backend_->FindWindow(kTipClass)->Click(280, 172);  // the join button
  });
  EXPECT_EQ(wrapper::FeedbackTipBox::Show(nullptr, "installing_card",
                                          {"987654", "https://group.example/j"}),
            wrapper::kBoxConfirm);
  EXPECT_NE(OpenedUrls().find("https://group.example/j"), std::string::npos);
  auto begins = Reports("qx_imp");
  ASSERT_EQ(begins.size(), 3u);
  EXPECT_EQ(begins[1].params["element_id"], "joinxw_btn");
}

}  // namespace
