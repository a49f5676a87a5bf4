// The fixture of the main window's and the app window's tests: the kit on the headless backend,
// the configuration restored after each test, and the events the windows report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "global_config/global_config.h"
#include "impl/install_impl.h"
#include "report/report_event.h"
#include "support/headless_kit.h"
#include "tasks/background_tasks.h"
#include "wrapper/install_window.h"

namespace testing_support {

// A job that only records that it ran and ends at once.
class RecordingJob : public impl::InstallImpl {
 public:
  using InstallImpl::InstallImpl;
  int Run() override {
    ran = true;
    SetEndState(impl::kJobFinished);
    return 0;
  }
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}
  std::atomic<bool> ran{false};
};

class WindowTest : public HeadlessKitTest {
 protected:
  void SetUp() override {
    HeadlessKitTest::SetUp();
    saved_ = std::make_unique<param::GlobalConfig>(param::GlobalConfig::Instance());
    report::SetEventSinkForTesting([this](const std::string& code, const report::EventParams& p) {
      std::lock_guard lock(mutex_);
      auto get = [&](const char* key) { return p.count(key) ? p.at(key) : std::string("-"); };
      events_.push_back(code + " " + get("card_id") + " " + get("element_id"));
      legacy_.push_back(get("legacy"));
      if (std::this_thread::get_id() != ui_thread_) off_ui_thread_.push_back(events_.back());
    });
  }
  void TearDown() override {
    // The windows' threads read the configuration and report through the sink.
    tool::WaitForTrackedTasks(std::chrono::seconds(30));
    report::SetEventSinkForTesting(nullptr);
    param::GlobalConfig::Instance() = *saved_;
    HeadlessKitTest::TearDown();
  }
  param::GlobalConfig& config() { return param::GlobalConfig::Instance(); }
  template <class W>
  std::shared_ptr<W> MakeWindow() {
    auto window = std::make_shared<W>(config());
    window->SetJob(std::make_shared<RecordingJob>(window));
    EXPECT_TRUE(window->Create(nullptr, "test")) << window->LastError();
    return window;
  }
  std::string Text(ui_kit::WindowImplBase& w, const char* control) {
    return w.PaintManager().FindControl(control)->GetText();
  }
  int Bar(ui_kit::WindowImplBase& w) {
    return w.PaintManager().FindControl<ui_kit::CProgressUI>("installing_progress")->GetValue();
  }
  bool Shown(ui_kit::WindowImplBase& w, const char* control) {
    return w.PaintManager().FindControl(control)->IsVisible();
  }
  void Click(ui_kit::WindowImplBase& w, const std::string& window_class,
             const std::string& control) {
    w.PaintManager().UpdateLayout();
    ClickControl(window_class, w.PaintManager(), control);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The "legacy" (automatic) flag of each event, "-" when absent, by event text.
  std::vector<std::pair<std::string, std::string>> LegacyFlags() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> flags;
    for (size_t i = 0; i < events_.size(); ++i) flags.emplace_back(events_[i], legacy_[i]);
    return flags;
  }
  std::vector<std::string> EventsOffTheUiThread() {
    std::lock_guard lock(mutex_);
    return off_ui_thread_;
  }

  std::unique_ptr<param::GlobalConfig> saved_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> legacy_;
  const std::thread::id ui_thread_ = std::this_thread::get_id();
  std::vector<std::string> off_ui_thread_;
};

}  // namespace testing_support
