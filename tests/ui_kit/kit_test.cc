// The kit's behaviour on the headless backend: lookups with class checks, clicks, options,
// timers, posted messages, repainting and the modal loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/headless_kit.h"
#include "ui_kit/attribute_values.h"
#include "ui_kit/layout_builder.h"

namespace {

using ::testing::ElementsAre;
using testing_support::HeadlessKitTest;
using testing_support::TestWindow;

// The tests rely on this layout's control names and on its geometry: raw points such as (270, 170)
// lie on buttons only because the layout puts them there.
constexpr char kBox[] = "zenvor_install_messagebox.xml";

// Gives each test one created, shown and fully painted window, so that later events and paint
// counts come from the test's own actions.
class KitTest : public HeadlessKitTest {
 protected:
  void SetUp() override {
    HeadlessKitTest::SetUp();
    ASSERT_TRUE(window_.Create(nullptr, "probe")) << window_.LastError();
    window_.ShowWindow(true);
    // The first full paint is used up here. Without it, the repaint test would find the whole
    // window still pending instead of the one control it changes.
    backend_->FindWindow("probe_window")->PaintPending();
  }
  void TearDown() override {
    // From here on window_ refers to a destroyed object, so nothing may use it after the reset.
    window_holder_.reset();  // windows go before their backend
    HeadlessKitTest::TearDown();
  }
  // Looks the window up by the same name that the TestWindow below is built with; the two strings
  // have to stay equal.
  platform::ui::HeadlessWindow* Native() { return backend_->FindWindow("probe_window"); }
  void Click(const std::string& control) {
    ClickControl("probe_window", window_.PaintManager(), control);
  }

  // Must be declared before window_, because members are initialised in order of declaration and
  // the reference binds to what this pointer holds.
  std::unique_ptr<TestWindow> window_holder_ = std::make_unique<TestWindow>("probe_window", kBox);
  TestWindow& window_ = *window_holder_;
};

// A typed lookup answers null both for a name that does not exist and for a control of another
// class. A base class is accepted, so the button is also found as a label.
TEST_F(KitTest, LookupsCheckTheClass) {
  auto& pm = window_.PaintManager();
  EXPECT_NE(pm.FindControl<ui_kit::CButtonUI>("confirm_btn"), nullptr);
  EXPECT_NE(pm.FindControl<ui_kit::CLabelUI>("confirm_btn"), nullptr) << "a button is a label";
  EXPECT_EQ(pm.FindControl<ui_kit::CButtonUI>("title_label"), nullptr);
  EXPECT_EQ(pm.FindControl<ui_kit::COptionUI>("confirm_btn"), nullptr);
  EXPECT_EQ(pm.FindControl<ui_kit::CProgressUI>("content_label"), nullptr);
  EXPECT_EQ(pm.FindControl("no_such_control"), nullptr);
}

// Four clicks are made but one event is expected: the label, the disabled button and the hidden
// button must each add nothing to the list.
TEST_F(KitTest, ClicksReachTheClickedButtonOnlyWhileEnabledAndShown) {
  Click("confirm_btn");
  Click("title_label");  // labels take no clicks
  auto* cancel = window_.PaintManager().FindControl<ui_kit::CButtonUI>("cancel_btn");
  cancel->SetEnabled(false);
  Click("cancel_btn");
  cancel->SetEnabled(true);
  cancel->SetVisible(false);
  window_.PaintManager().UpdateLayout();
  // The point is the middle of cancel_btn's rectangle, 336 to 448 across and 152 to 192 down.
  // Clicking by coordinates tests the hit on the hidden button's old place.
  Native()->Click(392, 172);  // where the hidden button was
  EXPECT_THAT(window_.events, ElementsAre("click:confirm_btn"));
}

// Press and release go straight to the paint manager as separate calls, so that they can land on
// different buttons; neither button may then report a click.
TEST_F(KitTest, PressAndReleaseMustHitTheSameButton) {
  auto* native = Native();
  native->MouseMove(270, 170);
  window_.PaintManager().OnMouseDown(270, 170);  // on confirm_btn
  window_.PaintManager().OnMouseUp(390, 170);    // released over cancel_btn
  EXPECT_TRUE(window_.events.empty());
}

// The click event carries the state before the toggle and selectchanged the state after it. Two
// rounds show both directions: off to on, then on to off.
TEST(KitBuilder, OptionsToggleAfterTheirClickIsNotified) {
  auto layout = ui_kit::BuildLayout(
      R"(<Window size="100,40"><HorizontalLayout><Option name="opt" width="20"/></HorizontalLayout></Window>)");
  ASSERT_TRUE(layout);
  ui_kit::CPaintManagerUI pm;
  TestWindow notifier("unused", "unused");
  // The manager works here without a native window, and the notifier is never created; it only
  // collects the events. Size, root and layout must all be set before the mouse calls, since hits
  // depend on computed positions. The point (5, 5) lies within the option's width of 20.
  pm.Init(nullptr, &notifier);
  pm.SetClientSize(100, 40);
  pm.AttachRoot(std::move(layout->root));
  pm.UpdateLayout();
  for (int i = 0; i < 2; ++i) {
    pm.OnMouseDown(5, 5);
    pm.OnMouseUp(5, 5);
  }
  EXPECT_THAT(notifier.events, ElementsAre("click:opt:off", "selectchanged:opt:on", "click:opt:on",
                                           "selectchanged:opt:off"));
}

// The refused inputs are, in order: broken XML, a root other than Window, an unknown control, a
// child inside a button and a window with no content.
TEST(KitBuilder, RefusesWhatIsNotALayout) {
  std::string error;
  EXPECT_FALSE(ui_kit::BuildLayout("<Window", &error));
  EXPECT_FALSE(ui_kit::BuildLayout("<Dialog><Button/></Dialog>", &error));
  EXPECT_FALSE(ui_kit::BuildLayout(R"(<Window><Gadget/></Window>)", &error));
  // Checked before the next call, which is given the same error string.
  EXPECT_NE(error.find("Gadget"), std::string::npos) << error;
  EXPECT_FALSE(ui_kit::BuildLayout(R"(<Window><Button><Label/></Button></Window>)", &error));
  EXPECT_FALSE(ui_kit::BuildLayout(R"(<Window size="1,1"/>)", &error));
  auto ok = ui_kit::BuildLayout(R"(<WINDOW Size="5,6"><verticallayout NAME="x"/></WINDOW>)");
  ASSERT_TRUE(ok) << "names are read without regard to case";
  EXPECT_EQ(ok->width, 5);
  EXPECT_EQ(ok->root->GetName(), "x");
}

TEST(KitAttributes, ValuesAsTheLayoutsWriteThem) {
  // Numbers that are left out at the end become 0.
  EXPECT_EQ(ui_kit::ParseRect("32,2"), (platform::ui::Rect{32, 2, 0, 0}));
  EXPECT_EQ(ui_kit::ParseRect(" 1, 2 ,3,4"), (platform::ui::Rect{1, 2, 3, 4}));
  EXPECT_EQ(ui_kit::ParseColor("#ff0080ff"), 0xff0080ffu);
  EXPECT_EQ(ui_kit::ParseColor("0xffA9A9A9"), 0xffa9a9a9u);
  EXPECT_EQ(ui_kit::ParseColor("ff4d4d4d"), 0xff4d4d4du);
  // Six digits carry no alpha, so the colour is made opaque by adding ff in front; eight digits
  // are taken as they stand. The prefix may be #, 0x or nothing.
  EXPECT_EQ(ui_kit::ParseColor("#4d4d4d"), 0xff4d4d4du);
  EXPECT_EQ(ui_kit::ParseColor("blue"), std::nullopt);
  EXPECT_EQ(ui_kit::ParseImageName("file='img/a.png' corner='2,2,2,2'"), "img/a.png");
  using namespace platform::ui;
  // A lone "center" sets both axes, while the other words set one axis each and may be separated
  // by a comma or a space.
  EXPECT_EQ(ui_kit::ParseAlign("center"), kAlignCenter | kAlignVCenter);
  EXPECT_EQ(ui_kit::ParseAlign("left,top"), kAlignLeft | kAlignTop);
  EXPECT_EQ(ui_kit::ParseAlign("right bottom"), kAlignRight | kAlignBottom);
}

// With an interval of 1000 the clock goes to 999 (no tick), 2500 (ticks due at 1000 and 2000) and
// 3500 (the tick due at 3000). After the kill, a further 5000 adds nothing.
TEST_F(KitTest, TimersFireOnTheTestClockUntilKilled) {
  auto& pm = window_.PaintManager();
  auto* label = pm.FindControl("title_label");
  ASSERT_TRUE(pm.SetTimer(label, 7, 1000));
  backend_->AdvanceClock(999);
  EXPECT_TRUE(window_.events.empty());
  backend_->AdvanceClock(1501);
  EXPECT_THAT(window_.events, ElementsAre("timer:title_label:7", "timer:title_label:7"));
  label->SetVisible(false);  // a hidden control keeps its timer
  backend_->AdvanceClock(1000);
  EXPECT_EQ(window_.events.size(), 3u);
  pm.KillTimer(label, 7);
  backend_->AdvanceClock(5000);
  EXPECT_EQ(window_.events.size(), 3u);
}

// The handler removes the timer while that timer's own notification is being delivered, so
// delivery must cope with the entry vanishing. The second clock step proves that no further tick
// follows.
TEST_F(KitTest, ATimerCanStopItselfFromItsTick) {
  auto& pm = window_.PaintManager();
  auto* button = pm.FindControl("close_btn");
  window_.on_notify = [&](ui_kit::TNotifyUI& msg) {
    if (msg.sType == "timer") pm.KillTimer(msg.pSender, msg.wParam);
  };
  pm.SetTimer(button, 101010, 0);  // a zero interval fires at once, like a job without components
  backend_->AdvanceClock(0);
  backend_->AdvanceClock(100);
  EXPECT_THAT(window_.events, ElementsAre("timer:close_btn:101010"));
}

// The poster is joined before the modal loop starts, so the message has to wait in the queue and
// the loop on the test's thread must pick it up.
TEST_F(KitTest, PostedMessagesAreHandledOnceOnTheUiThreadAndFreed) {
  auto token = std::make_shared<int>(42);
  std::vector<std::thread::id> handled_on;
  int value = 0;
  window_.on_message = [&](uint32_t message, std::any& data) {
    EXPECT_EQ(message, 1040u);
    handled_on.push_back(std::this_thread::get_id());
    value = *std::any_cast<std::shared_ptr<int>&>(data);
    // Ends the modal loop; without it ShowModal below would not return.
    window_.Close(0);
  };
  std::thread poster([&] { EXPECT_TRUE(window_.PostMessage(1040, token)); });
  poster.join();
  window_.ShowModal();
  // Comparing with a list of one element checks two things at once: that the handler ran a single
  // time, and on which thread.
  EXPECT_EQ(handled_on, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(value, 42);
  EXPECT_EQ(token.use_count(), 1) << "the copy was freed after handling";
}

// The first window is destroyed with its message still queued. The second window's modal loop then
// gives the queue a chance to run, and a use count of 1 shows that the payload was released and
// not merely skipped.
TEST_F(HeadlessKitTest, AMessageToAWindowThatIsGoneIsFreedUnhandled) {
  auto token = std::make_shared<int>(1);
  bool handled = false;
  {
    TestWindow window("gone", kBox);
    ASSERT_TRUE(window.Create(nullptr, "gone"));
    window.on_message = [&](uint32_t, std::any&) { handled = true; };
    window.PostMessage(1041, token);
  }
  TestWindow other("other", kBox);
  ASSERT_TRUE(other.Create(nullptr, "other"));
  Later([&] { other.Close(0); });
  other.ShowModal();
  EXPECT_FALSE(handled);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(KitTest, OnlyWhatChangedIsRepainted) {
  auto* native = Native();
  const int paints = native->PaintCount();
  native->PaintPending();
  EXPECT_EQ(native->PaintCount(), paints) << "nothing changed, nothing painted";
  auto* label = window_.PaintManager().FindControl("content_label");
  label->SetText("新的内容");
  native->PaintPending();
  EXPECT_EQ(native->PaintCount(), paints + 1);
  // The painted area equals the label's rectangle, so a text change marks that control and not the
  // whole window.
  EXPECT_EQ(native->LastPainted(), label->GetPos());
  native->MouseMove(270, 170);  // hover over confirm_btn
  native->PaintPending();
  EXPECT_EQ(native->LastPainted(), window_.PaintManager().FindControl("confirm_btn")->GetPos());
}

TEST_F(KitTest, ModalLoopEndsWithTheCloseCodeAndTheOwnerGetsInputBack) {
  TestWindow child("child_window", kBox);
  ASSERT_TRUE(child.Create(&window_, "child"));
  // Starts as true so that the later check for false also proves that the handler ran.
  bool owner_sensitive_while_modal = true;
  child.on_notify = [&](ui_kit::TNotifyUI& msg) {
    owner_sensitive_while_modal = Native()->Sensitive();
    if (msg.pSender->GetName() == "cancel_btn") child.Close(2);
  };
  // Has to be queued before ShowModal, which blocks; the click then runs inside the modal loop.
  Later([&] { ClickControl("child_window", child.PaintManager(), "cancel_btn"); });
  EXPECT_EQ(child.ShowModal(), 2);
  EXPECT_FALSE(owner_sensitive_while_modal);
  EXPECT_TRUE(Native()->Sensitive());
}

// The flag is switched between two close requests in the same queued step: the first meets the
// refusing hook, the second ends the loop.
TEST_F(KitTest, CloseHookCanRefuse) {
  window_.allow_close = false;
  Later([&] {
    Native()->RequestClose();  // refused
    window_.allow_close = true;
    window_.events.push_back("second try");
    Native()->RequestClose();
  });
  EXPECT_EQ(window_.ShowModal(), 0) << "the system's close gives 0";
  EXPECT_THAT(window_.events, ElementsAre("second try"));
}

TEST_F(HeadlessKitTest, AMissingLayoutFailsCreate) {
  TestWindow window("missing", "no_such_layout.xml");
  EXPECT_FALSE(window.Create(nullptr, "x"));
  EXPECT_NE(window.LastError().find("no_such_layout.xml"), std::string::npos);
  // After a failed Create, ShowModal must return 0 at once instead of waiting in a loop that no
  // window could end.
  EXPECT_EQ(window.ShowModal(), 0);
}

}  // namespace
