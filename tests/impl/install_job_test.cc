// The install job in this process against the services stand-in: the statuses its front end hears,
// its progress, stop, pause and resume, and the stall watchdog's decisions.
#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "global_config/install_error.h"
#include "impl/install.h"
#include "impl/stall_watchdog.h"
#include "impl_test_support.h"
#include "log/logger.h"
#include "platform/files.h"
#include "services/services_process.h"
#include "settings/settings.h"
#include "state/oem_counter.h"
#include "state/product_paths.h"
#include "support/wait.h"

namespace {

using nlohmann::json;
using testing_support::Shell;

// Keeps the NotifyInstallStatus calls in arrival order and drops the other callbacks. In the stop
// and pause tests the job calls in from its own thread while the test reads, so each access to
// statuses_ goes through mutex_.
class RecordingFrontEnd : public impl::IInstallNotify {
 public:
  void NotifyInstallStatus(const impl::InstallStatus& status) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }
  void NotifyAppInstallState(const impl::InstallerAppInstallState&) override {}
  void HandleInstallStatus(const impl::InstallStatus&) override {}
  void HandleAppInstallState(const impl::InstallerAppInstallState&) override {}
  void OnUserInstallCtrl(const impl::InstallCtrl&) override {}

  // Returns a copy made under the lock, so a caller can loop over it while the job keeps adding
  // statuses.
  std::vector<impl::InstallStatus> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // The status numbers with repeats of the download progress folded into one.
  std::vector<int32_t> Sequence() {
    std::vector<int32_t> sequence;
    for (const auto& status : statuses()) {
      // Only a download status that directly follows another one is skipped. The statuses
      // 'downloading, downloading, begins, component, component' give 'downloading, begins,
      // component, component', so repeated component statuses still count.
      if (status.status == impl::kJobDownloading && !sequence.empty() &&
          sequence.back() == impl::kJobDownloading)
        continue;
      sequence.push_back(status.status);
    }
    return sequence;
  }
  // Works on a snapshot, which lets the stop and pause tests poll it through WaitUntil while Run
  // is busy on another thread.
  bool Saw(int32_t status) {
    for (const auto& s : statuses()) {
      if (s.status == status) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<impl::InstallStatus> statuses_;
};

class InstallJob : public impl::testing::InstallStepTest {
 protected:
  static void SetUpTestSuite() {
    // Built once and shared by the whole suite. Each test copies it into its own services folder,
    // so what a test does there does not reach the next one.
    product_ = new testing_support::TempDir();
    ASSERT_EQ(testing_support::MakeProduct(product_->path(), 0.5), "");
  }
  static void TearDownTestSuite() {
    delete product_;
    product_ = nullptr;
  }

  void SetUp() override {
    InstallStepTest::SetUp();
    services_dir_ = root() + "/services";
    std::filesystem::copy(product_->path(), services_dir_,
                          std::filesystem::copy_options::recursive);
    services_ = std::make_unique<testing_support::ServicesProcess>(services_dir_);
    ASSERT_TRUE(services_->ok());
    tool::Settings settings;
    settings.client_update = {services_->https_base(), services_->https_base()};
    settings.ca_file = services_->ca_file();
    settings.retry_pause = std::chrono::milliseconds(1);
    settings.download_retry_pause = std::chrono::milliseconds(1);
    settings.file_landed_poll = std::chrono::milliseconds(20);
    settings.progress_interval = std::chrono::milliseconds(1);
    tool::UseSettings(settings);

    param::GlobalConfig& config = param::GlobalConfig::Instance();
    config = param::GlobalConfig();
    config.data_directory = config_.data_directory;
    config.download_directory = config_.download_directory;
    config.install_directory = config_.install_directory;
    config.engine_type = 1;
    config.channel_id = 2001;
    state::OemCounter::Get().ResetForTesting();
  }

  void TearDown() override {
    // Takes things down in the reverse order of SetUp: the services process first, then the base
    // fixture.
    services_.reset();
    InstallStepTest::TearDown();
  }

  std::shared_ptr<impl::Install> NewJob(const std::shared_ptr<RecordingFrontEnd>& front_end) {
    return std::make_shared<impl::Install>(front_end, param::GlobalConfig::Instance(),
                                           [] { return std::string(); });
  }

  static testing_support::TempDir* product_;
  std::string services_dir_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

testing_support::TempDir* InstallJob::product_ = nullptr;

TEST_F(InstallJob, FrontEndHearsEveryStepInOrderWithGrowingProgress) {
  services_->Throttle(
      1 << 20);  // about half a second per archive: the engine reports progress meanwhile
  auto front_end = std::make_shared<RecordingFrontEnd>();
  auto job = NewJob(front_end);
  ASSERT_EQ(job->Run(), param::kErrorNone) << LogText();

  using namespace impl;
  EXPECT_EQ(front_end->Sequence(),
            (std::vector<int32_t>{kJobStarted, kJobDownloading, kJobInstallBegins,
                                  kJobInstallingComponent, kJobInstallingComponent,
                                  kJobInstallingComponent, kJobInstalled, kJobFinished}));
  // The download progress must never fall, even when the next archive starts. Equal values pass
  // here, so the check after the loop that it rose above 0 is what proves movement.
  double last = 0;
  std::vector<double> installing;
  for (const auto& status : front_end->statuses()) {
    if (status.status == impl::kJobDownloading) {
      ASSERT_TRUE(status.progress && status.component_type);
      EXPECT_GE(*status.progress, last);
      EXPECT_LE(*status.progress, 100.0);
      last = *status.progress;
    } else if (status.status == impl::kJobInstallingComponent) {
      // Engine type 1 from SetUp selects three components, which is why the sequence above holds
      // three kJobInstallingComponent entries.
      EXPECT_EQ(status.component_count, 3u);
      // A missing progress becomes -1, which fails the checks of the first and last value below
      // instead of reading an empty optional.
      installing.push_back(status.progress.value_or(-1));
    } else {
      EXPECT_FALSE(status.progress || status.component_type || status.component_count);
    }
  }
  EXPECT_GT(last, 0);
  ASSERT_EQ(installing.size(), 3u);
  // The component being reported is already counted: the first of three gives 1 * 100 / 3, about
  // 33.3, and the third gives 100.
  EXPECT_NEAR(installing[0], 100.0 / 3, 1e-9);
  EXPECT_NEAR(installing[2], 100.0, 1e-9);
  EXPECT_EQ(job->job_state(), impl::kJobFinished);
  EXPECT_GT(param::GlobalConfig::Instance().duration_time, 0);
}

TEST_F(InstallJob, StopDuringTheDownloadEndsWith102WithoutTheFallback) {
  // A sixteenth of the rate used in the other throttled tests, so the download is still going when
  // Stop arrives.
  services_->Throttle(64 << 10);
  auto front_end = std::make_shared<RecordingFrontEnd>();
  auto job = NewJob(front_end);
  // Run blocks until the job ends, so it gets its own thread. The future is declared after job and
  // front_end: if an assertion leaves the test early, its destructor waits for Run before the
  // objects the lambda refers to are destroyed.
  auto run = std::async(std::launch::async, [&] { return job->Run(); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return front_end->Saw(impl::kJobDownloading); }));
  job->Stop();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), param::kErrorStoppedByUser);
  EXPECT_EQ(front_end->statuses().back().status, impl::kJobStopped);
  // With a zero timeout this only asks whether the job has already ended.
  EXPECT_TRUE(job->WaitForEnd(std::chrono::milliseconds(0)));
  std::string log = LogText();
  // A stop must not be taken for a failed download, since that would log the error and hand the
  // archive to the winhttp fallback.
  EXPECT_EQ(log.find("curl download error"), std::string::npos) << log;
  EXPECT_EQ(log.find("winhttp"), std::string::npos);
}

TEST_F(InstallJob, PauseHoldsTheDownloadUntilResume) {
  services_->Throttle(1 << 20);
  auto front_end = std::make_shared<RecordingFrontEnd>();
  auto job = NewJob(front_end);
  auto run = std::async(std::launch::async, [&] { return job->Run(); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return front_end->Saw(impl::kJobDownloading); }));
  job->Pause();
  EXPECT_EQ(job->control_state(), impl::kControlPause);
  // Paused, the job does not get to the install stage.
  EXPECT_EQ(run.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
  // At about half a second per archive, three archives would have arrived within the three seconds
  // waited above, so a missing install stage shows that the pause held.
  EXPECT_FALSE(front_end->Saw(impl::kJobInstallBegins));
  job->Resume();
  // On a timeout the job may still be logging, and LogText closes the logger, so this message
  // reads the log file directly.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready)
      << platform::ReadWholeFile(logging::Logger::Instance().path()).value_or("");
  EXPECT_EQ(run.get(), param::kErrorNone) << LogText();
  EXPECT_TRUE(front_end->Saw(impl::kJobFinished));
}

TEST_F(InstallJob, JobWithoutItsFrontEndStillRuns) {
  auto front_end = std::make_shared<RecordingFrontEnd>();
  auto job = NewJob(front_end);
  // The test drops its own reference before the run, so there are no statuses left to look at and
  // only the result of Run is checked.
  front_end.reset();
  param::GlobalConfig::Instance().install_action = 1;
  EXPECT_EQ(job->Run(), param::kErrorNone);
}

// The start toast comes only with the install tips; without a notification service its failure is
// logged and the run goes on.
TEST_F(InstallJob, TheStartToastFollowsTheInstallTipsSwitch) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Either failure line: the library may start without a bus and fail when it shows.
  auto toasts = [this] {
    std::string log = LogText();
    logging::Logger::Instance().Open("zenvora_install");  // LogText closed it
    size_t count = 0;
    for (const char* line : {"WinToast::initialize fail", "showToast fail"}) {
      // Searching on from at + 1 counts every occurrence. Both lines add to one total, so a single
      // failed toast gives 1 whichever of them was logged.
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        ++count;
      }
    }
    return count;
  };
  // The run without tips goes first: its expected zero would not hold if the log already contained
  // the failure of the other run.
  for (bool tips : {false, true}) {
    param::GlobalConfig::Instance().install_action = 1;
    param::GlobalConfig::Instance().show_install_tips = tips;
    auto front_end = std::make_shared<RecordingFrontEnd>();
    EXPECT_EQ(NewJob(front_end)->Run(), param::kErrorNone) << LogText();
    EXPECT_EQ(toasts(), tips ? 1u : 0u) << "tips " << tips;
  }
}

TEST(StallWatchdog, NudgesAfter31SilentSecondsAndRestartsInsteadOfTheFourthNudge) {
  impl::StallWatchdog watchdog;
  EXPECT_EQ(watchdog.OnSample(0).action, impl::StallWatchdog::Action::kNone);  // first sample
  int bonuses = 0;
  std::vector<impl::StallWatchdog::Action> actions;
  // 4 * 31 = 124 silent samples make exactly four full rounds after the first sample, enough for
  // three nudges and the restart with no sample left over.
  for (int second = 0; second < 4 * 31; ++second) {
    auto step = watchdog.OnSample(0);
    bonuses += step.add_bonus;
    if (step.action != impl::StallWatchdog::Action::kNone) actions.push_back(step.action);
  }
  using A = impl::StallWatchdog::Action;
  EXPECT_EQ(actions, (std::vector<A>{A::kNudge, A::kNudge, A::kNudge, A::kRestart}));
  EXPECT_EQ(bonuses, 4 * 6);  // at 5, 10, ..., 30 silent seconds of each round

  // Data in between starts the silent count again.
  impl::StallWatchdog fresh;
  // Data comes at seconds 0, 20, 40, 60 and 80, so at most 19 silent samples follow each other and
  // the limit of 31 is never reached.
  for (int second = 0; second < 100; ++second) {
    auto step = fresh.OnSample(second % 20 == 0 ? 100 : 0);
    EXPECT_EQ(step.action, A::kNone) << second;
  }
}

}  // namespace
