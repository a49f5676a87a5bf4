// Tests of windows without a display: the kit on its headless backend with the installer's zip
// resource, and a window whose class, layout and hooks a test chooses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/ui/headless_backend.h"
#include "support/machine_fixture.h"
#include "ui_kit/ui_kit.h"
#include "ui_kit/window_impl_base.h"

namespace testing_support {

class HeadlessKitTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto backend = platform::ui::CreateHeadlessBackend();
    backend_ = backend.get();
    ui_kit::SetBackend(std::move(backend));
    auto zip = platform::FindResource("ZIPRES", 102);
    ASSERT_TRUE(zip && !zip->empty()) << "the test program packs the windows' zip";
    ui_kit::SetResourceZip(*zip);
  }
  void TearDown() override {
    ui_kit::SetBackend(nullptr);
    MachineTest::TearDown();
  }
  // Runs `action` on the UI thread once the loop runs (for input to a modal window).
  void Later(std::function<void()> action) { backend_->Post(std::move(action)); }
  // The centre of a control of the newest window of `window_class`, clicked.
  void ClickControl(const std::string& window_class, ui_kit::CPaintManagerUI& pm,
                    const std::string& control) {
    auto* c = pm.FindControl(control);
    ASSERT_NE(c, nullptr) << control;
    const auto& r = c->GetPos();
    backend_->FindWindow(window_class)->Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  platform::ui::HeadlessBackend* backend_ = nullptr;
};

class TestWindow : public ui_kit::WindowImplBase {
 public:
  TestWindow(std::string window_class, std::string skin)
      : window_class_(std::move(window_class)), skin_(std::move(skin)) {}
  std::string GetWindowClassName() const override { return window_class_; }
  std::string GetSkinFile() override { return skin_; }
  bool OnClose() override { return allow_close; }
  void Notify(ui_kit::TNotifyUI& msg) override {
    std::string line = msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : "");
    if (msg.sType == "timer") line += ":" + std::to_string(msg.wParam);
    if (auto* option = dynamic_cast<ui_kit::COptionUI*>(msg.pSender))
      line += option->IsSelected() ? ":on" : ":off";
    events.push_back(line);
    if (on_notify) on_notify(msg);
  }
  void HandleCustomMessage(uint32_t message, std::any& data, bool& handled) override {
    if (on_message) on_message(message, data);
    handled = true;
  }

  bool allow_close = true;
  std::vector<std::string> events;
  std::function<void(ui_kit::TNotifyUI&)> on_notify;
  std::function<void(uint32_t, std::any&)> on_message;

 private:
  std::string window_class_;
  std::string skin_;
};

}  // namespace testing_support
