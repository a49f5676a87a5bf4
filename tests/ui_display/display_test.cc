// The boxes as real GTK windows on a private X display: found by class through the platform, as
// FindWindow does, clicked with xdotool, photographed, and a second installer's box raising the
// first installer's window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/named_mutex.h"
#include "platform/resources.h"
#include "platform/ui/window_finder.h"
#include "support/child.h"
#include "support/machine_fixture.h"
#include "support/xvfb.h"
#include "ui_kit/ui_kit.h"
#include "wrapper/message_boxes.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunProgram;

class DisplayTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // One display for the process: GTK stays connected to the first display it opens.
    static testing_support::XvfbDisplay xvfb;
    if (!xvfb.ok()) GTEST_SKIP() << "no X display for this test: " << xvfb.error();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    ui_kit::SetBackend(platform::ui::CreateDisplayBackend());
    ASSERT_NE(ui_kit::Backend(), nullptr) << "GTK cannot open " << xvfb.display();
    auto zip = platform::FindResource("ZIPRES", 102);
    ASSERT_TRUE(zip);
    ui_kit::SetResourceZip(*zip);
  }
  void TearDown() override {
    if (worker_.joinable()) worker_.join();
    ui_kit::SetBackend(nullptr);
    MachineTest::TearDown();
  }

  // Waits (bounded) until a window of the class is on this machine and shown.
  static std::optional<platform::ui::WindowHandle> WaitForWindow(const std::string& window_class) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      auto window = platform::ui::FindTopLevelWindow(window_class);
      if (window && IsViewable(*window)) return window;
    }
    return std::nullopt;
  }
  static bool IsViewable(platform::ui::WindowHandle window) {
    std::string out;
    RunProgram({"/usr/bin/xwininfo", "-id", std::to_string(window)}, &out);
    return out.find("IsViewable") != std::string::npos;
  }
  static void Screenshot(platform::ui::WindowHandle window, const std::string& name) {
    std::filesystem::create_directories(testing_support::BuildDir() + "/screenshots");
    EXPECT_EQ(RunProgram({"/usr/bin/import", "-window", std::to_string(window),
                          testing_support::BuildDir() + "/screenshots/" + name}),
              0);
  }
  static int ClickAt(platform::ui::WindowHandle window, int x, int y) {
    return RunProgram({"/usr/bin/xdotool", "mousemove", "--sync", "--window",
                       std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
  }
  // In the background: wait for the window of `window_class`, photograph it, click (x, y).
  void ClickWhenShown(const std::string& window_class, int x, int y, const std::string& shot) {
    worker_ = std::thread([=] {
      auto window = WaitForWindow(window_class);
      ASSERT_TRUE(window) << window_class << " never showed";
      std::this_thread::sleep_for(300ms);  // let the first frame land before the photograph
      if (!shot.empty()) Screenshot(*window, shot);
      EXPECT_EQ(ClickAt(*window, x, y), 0);
    });
  }

  std::string InstallerLog() {
    for (auto& e : std::filesystem::recursive_directory_iterator(root()))
      if (e.path().filename() == "zenvora_install.log") {
        std::ifstream in(e.path());
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    return "(no log)";
  }

  std::thread worker_;
};

TEST_F(DisplayTest, MessageBoxIsARealWindowFoundByClassAndClicked) {
  ClickWhenShown("zenvora_install_messagebox", 272, 172, "gtk_message_box.png");  // confirm_btn
  int code = wrapper::TinyMessageBox::Show(nullptr, "quit_install_card", "installing_card",
                                           "退出安装", "确定要退出安装LumacorCorvane程序吗？",
                                           {"768301524", "https://g.example/j"}, "退出", "取消");
  EXPECT_EQ(code, wrapper::kBoxConfirm);
}

TEST_F(DisplayTest, FeedbackTipBoxIsARealWindowFoundByClassAndClicked) {
  ClickWhenShown("zenvora_install_feedback_box", 400, 172, "gtk_feedback_tip_box.png");  // forum
  int code = wrapper::FeedbackTipBox::Show(nullptr, "installing_card",
                                           {"768301524", "https://g.example/j"});
  EXPECT_EQ(code, wrapper::kBoxCancel);
}

TEST_F(DisplayTest, TheCloseButtonOfARealBoxGivesEight) {
  ClickWhenShown("zenvora_install_messagebox", 440, 24, "");
  int code =
      wrapper::TinyMessageBox::Show(nullptr, "install_ssd_tip_card", "custom_install_card",
                                    "安装建议", "text", {"1", "https://g.example/j"}, "确定", "");
  EXPECT_EQ(code, wrapper::kBoxClose);
}

// The first installer: its window of class "zenvora_install", hidden, and the instance name.
class FirstInstallerWindow : public ui_kit::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "zenvora_install"; }
  std::string GetSkinFile() override { return "zenvor_install_ui.xml"; }
};

TEST_F(DisplayTest, ASecondInstallerShowsItsBoxAndRaisesTheFirstInstallersWindow) {
  platform::NamedMutexResult instance =
      platform::NamedMutex::Create("Global\\ZenvoraInstaller.exe");
  ASSERT_TRUE(instance.handle.IsValid());
  FirstInstallerWindow first;
  ASSERT_TRUE(first.Create(nullptr, "LumacorCorvane")) << first.LastError();
  ASSERT_NE(first.GetHWND(), 0u);
  const platform::ui::WindowHandle first_window = first.GetHWND();
  ASSERT_FALSE(IsViewable(first_window));
  ASSERT_EQ(platform::ui::FindTopLevelWindow("zenvora_install"), first_window);

  std::atomic<int> exit_code{-2};
  std::atomic<bool> done{false};
  worker_ = std::thread([&] {
    testing_support::Child second({INSTALLER_PROGRAM, "--disable-self-update", "1"});
    ASSERT_TRUE(second.started());
    auto box = WaitForWindow("zenvora_install_messagebox");
    if (box) {
      std::this_thread::sleep_for(300ms);
      Screenshot(*box, "gtk_second_installer_box.png");
      EXPECT_EQ(ClickAt(*box, 382, 172), 0);  // "确认", in the cancel button's place
    }
    exit_code = second.Wait();
    done = true;
    ui_kit::Backend()->Post([] {});  // wake the loop
  });
  ui_kit::Backend()->RunUntil([&] { return done.load(); });
  worker_.join();
  EXPECT_EQ(exit_code, 0);
  // The first installer's window was shown; keep the loop running until the map arrives.
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    bool pumped = false;
    ui_kit::Backend()->Post([&] { pumped = true; });
    ui_kit::Backend()->RunUntil([&] { return pumped; });
    shown = IsViewable(first_window);
    if (!shown) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(shown) << "the first installer's window was not brought up\n" << InstallerLog();
}

}  // namespace

// The toolkit grabs the server while it opens its display; a thread connecting meanwhile must not
// leave both waiting on each other. A stuck start is killed after its time-out.
TEST_F(DisplayTest, TheToolkitStartsWhileOtherThreadsConnectToTheDisplay) {
  for (int run = 0; run < 30; ++run) {
    testing_support::Child child({TOOLKIT_START_CHILD});
    ASSERT_TRUE(child.started());
    bool started = child.WaitForLine("started", 20s);
    if (!started) child.Kill();
    ASSERT_TRUE(started) << "run " << run << ": the toolkit never came up";
    EXPECT_EQ(child.Wait(), 0);
  }
}
