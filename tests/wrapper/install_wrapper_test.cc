// The front-end base and the silent front end around a job whose ending the test decides: the
// store's pause/resume/stop requests, the 3-second exit, the shortcut step and the silent run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "global_config/install_error.h"
#include "impl/install_impl.h"
#include "impl/registration.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "report/report_event.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"
#include "wrapper/install_silent.h"

namespace {

using namespace std::chrono_literals;

// A job that runs until stopped; with `ignore_stop` it goes on for `linger` after a stop.
class ScriptedJob : public impl::InstallImpl {
 public:
  // linger counts only together with ignore_stop. Without it, the job ends as soon as it sees the
  // stop.
  explicit ScriptedJob(std::weak_ptr<impl::IInstallNotify> notify, bool ignore_stop = false,
                       std::chrono::milliseconds linger = 0ms)
      : InstallImpl(std::move(notify)), ignore_stop_(ignore_stop), linger_(linger) {}

  // Blocks on the condition variable until the control state is stop, then records the end state
  // before telling the front end. Pause and resume wake the wait too, but the predicate sends it
  // back to sleep. A stop set before Run begins is not lost, because the predicate is checked
  // before the first wait.
  int Run() override {
    ran_ = true;
    std::unique_lock lock(control_mutex_);
    control_signal_.wait(lock, [this] { return control_state_ == impl::kControlStop; });
    // Released before the linger, so that Stop, Pause and Resume, which take the same mutex, do
    // not block while the job overstays its stop.
    lock.unlock();
    if (ignore_stop_) std::this_thread::sleep_for(linger_);
    SetEndState(impl::kJobStopped);
    NotifyStatus(impl::InstallStatus::Of(impl::kJobStopped));
    return 102;
  }
  void Stop() override { Set(impl::kControlStop); }
  void Pause() override { Set(impl::kControlPause); }
  void Resume() override { Set(impl::kControlRun); }
  bool ran() const { return ran_; }

 private:
  // Shared by the three requests. Stop is final: a pause or resume arriving after it is dropped,
  // so the waiting Run cannot miss it through a later overwrite.
  void Set(int32_t state) {
    {
      std::lock_guard lock(control_mutex_);
      if (control_state_ == impl::kControlStop) return;
      control_state_ = state;
    }
    // Signalled after the lock is gone, so the woken thread can take the mutex at once.
    control_signal_.notify_all();
  }
  bool ignore_stop_;
  std::chrono::milliseconds linger_;
  // Atomic because the tests poll it from another thread than the one in Run.
  std::atomic<bool> ran_{false};
};

// Gives each test product paths, a log and a config, and collects reported events as short
// strings. The front ends see later changes to config_, and tests read their error codes back from
// it, so it has to outlive them.
class WrapperTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
    logging::Logger::Instance().Open("zenvora_install");
    config_.app_id = "com.example.game";
    config_.sdk_product = "demo";
    config_.pullup_type = 0;
    // The sink captures this fixture, which is why TearDown puts the previous sink back before the
    // members go away.
    previous_sink_ = report::SetEventSinkForTesting(
        [this](const std::string& code, const report::EventParams& params) {
          // Reports may come from a thread other than the test's, so both the sink and Events()
          // take this mutex.
          std::lock_guard lock(events_mutex_);
          // Keeps the code and, if present, the state: common_action with state start becomes
          // "common_action:start", while qx_error without one stays "qx_error".
          events_.push_back(code + (params.count("state") ? ":" + params.at("state") : ""));
        });
  }
  void TearDown() override {
    report::SetEventSinkForTesting(previous_sink_);
    logging::Logger::Instance().Close();
    MachineTest::TearDown();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  param::GlobalConfig config_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
  report::EventSink previous_sink_;
};

TEST_F(WrapperTest, StoreRequestsApplyOnlyToThisAppAndSource) {
  auto front_end = std::make_shared<wrapper::InstallSilent>(config_);
  auto job = std::make_shared<ScriptedJob>(front_end);
  front_end->SetJob(job);
  using Ctrl = impl::InstallCtrl;
  struct Case {
    Ctrl request;
    int32_t control_after;
  };
  // The rows share one job and build on each other, so their order matters. The first pauses it,
  // the next three resumes are refused and leave it paused, and the fifth sets it running. Request
  // 7 and the stop for another product change nothing, and the last row stops it. Stop has to come
  // last because the job accepts nothing after it.
  const Case cases[] = {
      {{Ctrl::kPause, "com.example.game", "demo"}, impl::kControlPause},
      {{Ctrl::kResume, "com.other", "demo"}, impl::kControlPause},
      {{Ctrl::kResume, "com.example.game", std::nullopt}, impl::kControlPause},
      {{Ctrl::kResume, std::nullopt, std::nullopt}, impl::kControlPause},
      {{Ctrl::kResume, "com.example.game", "demo"}, impl::kControlRun},
      {{7, "com.example.game", "demo"}, impl::kControlRun},
      {{Ctrl::kStop, "com.example.game", "other"}, impl::kControlRun},
      {{Ctrl::kStop, "com.example.game", "demo"}, impl::kControlStop},
  };
  for (const Case& c : cases) {
    front_end->OnUserInstallCtrl(c.request);
    EXPECT_EQ(job->control_state(), c.control_after)
        << c.request.code << " " << c.request.app_id.value_or("-");
  }
}

TEST_F(WrapperTest, SilentRunEndsWhenTheStoreStopsItsJob) {
  auto front_end = std::make_shared<wrapper::InstallSilent>(config_);
  auto job = std::make_shared<ScriptedJob>(front_end);
  front_end->SetJob(job);
  config_.error_code = param::kErrorStoppedByUser;  // what a stopped download leaves
  // Exec blocks this thread until the job ends, so the stop must come from another one. It waits
  // for ran() so that it hits a running job.
  std::thread store([&] {
    while (!job->ran()) std::this_thread::sleep_for(5ms);
    front_end->OnUserInstallCtrl({impl::InstallCtrl::kStop, "com.example.game", "demo"});
  });
  front_end->Exec();
  store.join();
  EXPECT_EQ(config_.error_code, param::kErrorStoppedByUser);
  EXPECT_EQ(Events(), (std::vector<std::string>{"common_action:start", "qx_error"}));
}

// A front end that starts its job thread again, as a retry does.
class RestartingFrontEnd : public wrapper::InstallSilent {
 public:
  using InstallSilent::InstallSilent;
  using InstallSilent::StartJobThread;
};

// Covers both answers of StartJobThread: false while the earlier run is alive, true once it has
// ended. The second start uses a new job, since the first one stays stopped for good.
TEST_F(WrapperTest, AJobThreadIsStartedAgainOnlyAfterTheEarlierRunEnded) {
  auto front_end = std::make_shared<RestartingFrontEnd>(config_);
  auto job = std::make_shared<ScriptedJob>(front_end);
  front_end->SetJob(job);
  ASSERT_TRUE(front_end->StartJobThread());
  while (!job->ran()) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(front_end->StartJobThread());  // still running: refused, the process goes on

  job->Stop();
  ASSERT_TRUE(job->WaitForEnd(5s));
  auto next = std::make_shared<ScriptedJob>(front_end);
  front_end->SetJob(next);
  EXPECT_TRUE(front_end->StartJobThread());  // the ended run is joined first
  while (!next->ran()) std::this_thread::sleep_for(5ms);
  // Exit stops the job and waits for it, so the zero timeout below succeeds only if the run is
  // already over.
  front_end->Exit();
  EXPECT_TRUE(next->WaitForEnd(0ms));
}

// The job lingers 4500 ms after the stop, 1.5 s longer than Exit waits. Exit therefore gives up at
// about 3 s and sets the error while the job still runs.
TEST_F(WrapperTest, JobThatDoesNotEndWithinThreeSecondsIsDetachedWithError103) {
  std::weak_ptr<impl::InstallImpl> weak_job;
  {
    auto front_end = std::make_shared<wrapper::InstallSilent>(config_);
    auto job = std::make_shared<ScriptedJob>(front_end, /*ignore_stop=*/true, 4500ms);
    weak_job = job;
    front_end->SetJob(job);
    // Drops the test's own reference. From here the weak pointer shows whether the front end or
    // the job's thread still holds the job.
    job.reset();
    std::thread exec([&] { front_end->Exec(); });
    while (!std::static_pointer_cast<ScriptedJob>(weak_job.lock())->ran()) {
      std::this_thread::sleep_for(5ms);
    }
    auto started = std::chrono::steady_clock::now();
    front_end->Exit();
    // The bound lies 100 ms under the three seconds to allow for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
    EXPECT_EQ(config_.error_code, param::kErrorJobDidNotEnd);
    // The detached thread owns its job until it ends.
    EXPECT_FALSE(weak_job.expired());
    exec.join();
  }
  // Polls for up to 4 s (400 times 10 ms), well over the roughly 1.5 s of linger left, and stops
  // early once the job is freed.
  for (int i = 0; i < 400 && !weak_job.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak_job.expired());
}

TEST_F(WrapperTest, DesktopShortcutIsMadeOnceAndNeverAfterTheUserUnticksIt) {
  wrapper::InstallSilent front_end(config_);
  // The user's folders are where the machine keeps them (on Windows the real account's).
  const std::string desktop_link = platform::JoinPath(
      platform::KnownFolderPath(platform::KnownFolder::kDesktop), "LumacorCorvane.lnk");
  const std::string start_menu_link = platform::JoinPath(
      platform::KnownFolderPath(platform::KnownFolder::kCommonPrograms), "LumacorCorvane.lnk");
  front_end.CreateLinksAfterInstall();
  EXPECT_TRUE(platform::PathExists(desktop_link));
  EXPECT_TRUE(platform::PathExists(start_menu_link));
  EXPECT_TRUE(impl::IsMarked(impl::kDesktopLinkMark));

  platform::DeleteFile(desktop_link);
  front_end.CreateLinksAfterInstall();
  EXPECT_FALSE(platform::PathExists(desktop_link));  // the user removed it: it stays removed

  state::DeleteRegTree(state::RegRoot::kCurrentUser, state::ProductPaths::Get().MarkKey());
  config_.desktop_link_touched = true;
  config_.create_desktop_link = 0;
  config_.create_start_menu_link = 0;
  platform::DeleteFile(start_menu_link);
  front_end.CreateLinksAfterInstall();
  EXPECT_FALSE(platform::PathExists(desktop_link));
  EXPECT_FALSE(platform::PathExists(start_menu_link));
  EXPECT_TRUE(impl::IsMarked(impl::kDesktopLinkMark));
}

TEST_F(WrapperTest, InstalledProductCompletesAtOnceWithoutAJob) {
  const state::ProductPaths& paths = state::ProductPaths::Get();
  ASSERT_TRUE(state::WriteRegString(state::RegRoot::kLocalMachine,
                                    paths.ComponentKey(state::kComponentZenvora), "Version",
                                    "5.0.0.1"));
  std::string folder = paths.ComponentFolder(state::kComponentZenvora);
  ASSERT_TRUE(platform::CreateDirectories(folder));
  ASSERT_TRUE(platform::WriteWholeFile(folder + "\\ZenvoraStore.exe", "x"));
  ASSERT_TRUE(platform::WriteWholeFile(folder + "\\Zenvora.exe", "x"));
  // The product's version and what the install job writes last, after every component is in place.
  ASSERT_TRUE(state::WriteRegString(state::RegRoot::kLocalMachine, paths.ProductKey(), "Version",
                                    "5.0.0.1"));
  ASSERT_TRUE(
      state::WriteRegQword(state::RegRoot::kLocalMachine, paths.ProductKey(), "OemCounter", 1));

  auto front_end = std::make_shared<wrapper::InstallSilent>(config_);
  auto job = std::make_shared<ScriptedJob>(front_end);
  front_end->SetJob(job);
  front_end->Exec();
  EXPECT_FALSE(job->ran());
  EXPECT_EQ(Events(), (std::vector<std::string>{"common_action:start", "common_action:complete"}));
  EXPECT_FALSE(platform::PathExists(platform::JoinPath(
      platform::KnownFolderPath(platform::KnownFolder::kDesktop), "LumacorCorvane.lnk")));
}

}  // namespace
