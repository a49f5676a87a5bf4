// The display's window backend (GTK on Linux, Win32 on Windows) keeps the loop's contract:
// posted tasks, timers, a window found by its class on this machine and painted. On Linux on a
// private Xvfb; under Wine on the display the test script gives, skipped without one.
// tests/ui_display runs the installer's real windows on Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_backend.h"
#include "platform/ui/window_backend.h"
#include "platform/ui/window_finder.h"
#include "support/machine_fixture.h"
#include "test_display.h"

namespace {

namespace ui = platform::ui;

class DisplayBackendTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    const std::string given = ui_kit_test::TestDisplay();
    MachineTest::SetUp();  // which hides the display from the installers that tests start
    if (!given.empty()) setenv("DISPLAY", given.c_str(), 1);
    backend_ = ui::CreateDisplayBackend();
    if (!backend_) GTEST_SKIP() << "no display";
  }
  void TearDown() override {
    backend_.reset();
    MachineTest::TearDown();
  }
  std::unique_ptr<ui::UiBackend> backend_;
};

TEST_F(DisplayBackendTest, TasksPostedFromAnotherThreadRunOnceInOrderOnTheUiThread) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(backend_->Post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }));
    }
  });
  poster.join();
  backend_->RunUntil([&] { return order.size() >= 200; });
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads, std::vector<std::thread::id>(200, std::this_thread::get_id()));
}

TEST_F(DisplayBackendTest, ATaskStillQueuedIsFreedUnrunWithTheBackend) {
  if (!testing_support::kWin32Backend) {
    GTEST_SKIP() << "GLib keeps a queued task on its default context after the backend goes";
  }
  auto token = std::make_shared<int>(0);
  bool ran = false;
  ASSERT_TRUE(backend_->Post([token, &ran] { ran = true; }));
  backend_.reset();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(DisplayBackendTest, TimersTickUntilStoppedAlsoFromTheirOwnTick) {
  int own = 0;
  int other = 0;
  uint64_t own_id = 0;
  own_id = backend_->StartTimer(10, [&] {
    if (++own == 3) backend_->StopTimer(own_id);
  });
  const uint64_t other_id = backend_->StartTimer(10, [&] { ++other; });
  EXPECT_NE(own_id, 0u);
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(own_id, other_id);
  backend_->RunUntil([&] { return other >= 10; });
  backend_->StopTimer(other_id);
  EXPECT_EQ(own, 3);
}

class PaintRecorder : public ui::WindowEvents {
 public:
  void OnPaint(ui::Painter& painter, const ui::Rect& dirty) override {
    painter.FillRect(dirty, 0xff3080ff);
    painted = painted.Union(dirty);
  }
  void OnMouseMove(int, int) override {}
  void OnMouseLeave() override {}
  void OnMouseDown(int, int) override {}
  void OnMouseUp(int, int) override {}
  void OnCloseRequest() override {}
  ui::Rect painted;
};

TEST_F(DisplayBackendTest, AWindowIsFoundByItsClassOnThisMachineAndPaintedInLayoutPixels) {
  PaintRecorder events;
  ui::WindowParams params;
  params.class_name = "zenvora_backend_probe";
  params.title = "probe";
  params.width = 160;
  params.height = 90;
  params.round_corner = 6;
  auto window = backend_->CreateNativeWindow(params, &events);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ui::FindTopLevelWindow("zenvora_backend_probe"), window->Handle());
  EXPECT_EQ(ui::FindTopLevelWindow("zenvora_no_such_class"), std::nullopt);
  window->Show(true);
  const ui::Rect whole{0, 0, 160, 90};
  bool timed_out = false;
  const uint64_t deadline = backend_->StartTimer(10000, [&] { timed_out = true; });
  backend_->RunUntil([&] { return events.painted == whole || timed_out; });
  backend_->StopTimer(deadline);
  EXPECT_EQ(events.painted, whole) << "the first paint covers the window, whatever its DPI";
}

}  // namespace
