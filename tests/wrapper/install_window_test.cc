// The main window and the app-install window on the headless backend: the status and app-state
// tables, cards, close rules, the carousel and the folder choice.
#include "wrapper/install_window.h"
#include "global_config/install_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "impl/registration.h"
#include "platform/files.h"
#include "platform/test_backend.h"
#include "platform/win_path.h"
#include "report/report_event.h"
#include "settings/settings.h"
#include "state/oem_counter.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/child.h"
#include "support/headless_kit.h"
#include "tasks/background_tasks.h"
#include "window_test.h"
#include "wrapper/sdk_window.h"

namespace {

using testing_support::HeadlessKitTest;
using testing_support::RecordingJob;
using testing_support::WindowTest;

// A job that runs until it is stopped.
class StoppableJob : public impl::InstallImpl {
 public:
  using InstallImpl::InstallImpl;
  // Blocks the job thread until Stop has been called. Because `stopped_` stays set, a Stop that
  // comes before Run is not lost: the wait then returns at once.
  int Run() override {
    std::unique_lock lock(mutex_);
    running_ = true;
    // Wakes a thread in WaitUntilRunning. The wait below releases the mutex, so that thread and
    // Stop can take it while the job is still inside Run.
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopped_; });
    SetEndState(impl::kJobFinished);
    return 0;
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  void Pause() override {}
  void Resume() override {}
  // Lets another thread hold its stop back until the job is really inside Run. Returns at once if
  // the job is already there.
  void WaitUntilRunning() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_; });
  }

 private:
  // Guards both flags. One condition variable serves both waits, so the notifications go to all
  // waiters and the predicates sort out who may go on.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool stopped_ = false;
};

// One row: priority and error code go to the configuration, status, type and progress into the
// reported status, and `text` and `bar` are what the window must show. An empty type or progress
// means the job did not report one.
struct StatusCase {
  int32_t priority;
  int32_t status;
  std::optional<int32_t> type;
  std::optional<double> progress;
  int32_t error_code;
  const char* text;
  int bar;
};

class StatusTable : public WindowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTable, MainWindowShowsTheStatus) {
  const StatusCase& c = GetParam();
  // The configuration is filled in before the window is made, so the window sees the row's values
  // from its start.
  config().install_priority = c.priority;
  config().error_code = c.error_code;
  auto window = MakeWindow<wrapper::InstallWindow>();
  impl::InstallStatus status = impl::InstallStatus::Of(c.status);
  status.component_type = c.type;
  status.progress = c.progress;
  window->HandleInstallStatus(status);
  EXPECT_EQ(Text(*window, "installing_precent_label"), c.text);
  EXPECT_EQ(Bar(*window), c.bar);
}

// Priority 1 leaves the components only the first 18 percent of the bar, the rest being for the
// app: 12.345 * 0.18 = 2.2221, shown as "2.22%" with the bar at 2, and an install step stands at
// 18 instead of 100. The bar drops the fraction that the text keeps. Error codes 1, 2 and 6 give
// the network text and 5 the general one. Status 1 shows zero even though its row reports a
// progress of 50.
INSTANTIATE_TEST_SUITE_P(
    Windows, StatusTable,
    ::testing::Values(
        StatusCase{0, 3, 2, 12.345, 0, "12.35% 正在下载虚拟化组件，请稍后...", 12},
        StatusCase{1, 3, 2, 12.345, 0, "2.22% 正在下载虚拟化组件，请稍后...", 2},
        StatusCase{0, 3, std::nullopt, 40.0, 0, "40.00% 正在下载Corvane组件，请稍后...", 40},
        StatusCase{0, 3, 3, std::nullopt, 0, "0.00% 正在下载Android子系统，请稍后...", 0},
        StatusCase{0, 6, 5, std::nullopt, 0, "正在安装云游戏组件，请稍后...", 100},
        StatusCase{1, 6, 1, std::nullopt, 0, "正在安装Corvane组件，请稍后...", 18},
        StatusCase{0, 100, std::nullopt, std::nullopt, 5, "安装失败，请重试", 0},
        StatusCase{0, 100, std::nullopt, std::nullopt, 1, "网络下载失败，请检查网络后重新安装", 0},
        StatusCase{0, 101, std::nullopt, std::nullopt, 2, "网络下载失败，请检查网络后重新安装", 0},
        StatusCase{0, 100, std::nullopt, std::nullopt, 6, "网络下载失败，请检查网络后重新安装", 0},
        StatusCase{0, 1, 2, 50.0, 0, "0.00% 正在下载，请稍后...", 0}));

// The error code is in the configuration before the failure is handled. The colour is given as
// alpha, red, green, blue.
TEST_F(WindowTest, AFailureIsRedAndReported) {
  config().error_code = param::kErrorMd5Mismatch;
  auto window = MakeWindow<wrapper::InstallWindow>();
  window->HandleInstallStatus(impl::InstallStatus::Of(impl::kJobFailed));
  EXPECT_EQ(window->PaintManager().FindControl("installing_precent_label")->GetTextColor(),
            0xffff0055u);
  // Only the start of the event is compared, so the test does not depend on the details reported
  // after the card's name.
  EXPECT_THAT(Events(), ::testing::Contains(::testing::StartsWith("qx_error installing_card")));
}

// One row for a report from the store: `sdk` picks the app window over the main window, `progress`
// is the store's own text from 0 to 1, and `engine` says that the store is installing an engine
// rather than the app.
struct AppStateCase {
  bool sdk;
  int32_t priority;
  const char* state;
  const char* progress;
  bool engine;
  const char* text;
  int bar;
};

class AppStateTable : public WindowTest, public ::testing::WithParamInterface<AppStateCase> {};

TEST_P(AppStateTable, WindowsFollowTheStoresReports) {
  const AppStateCase& c = GetParam();
  config().install_priority = c.priority;
  config().display_name = "Tiles";
  config().app_id = "com.example.tiles";
  std::shared_ptr<wrapper::InstallUI> window;
  if (c.sdk) {
    config().install_ui = 1;
    config().app_id = "com.pccrvsdk.install.tiles";  // no app detail request
    window = MakeWindow<wrapper::SdkWindow>();
  } else {
    window = MakeWindow<wrapper::InstallWindow>();
  }
  impl::InstallerAppInstallState state;
  // The report must name the configured app, since the app window ignores reports for other apps.
  state.app_id = config().app_id.value();
  state.state = c.state;
  state.progress = c.progress;
  state.is_installing_engine = c.engine;
  window->HandleAppInstallState(state);
  EXPECT_EQ(Text(*window, "installing_precent_label"), c.text);
  EXPECT_EQ(Bar(*window), c.bar);
}

// The app's download fills what the components left of the bar. In the main window with priority 1
// that starts at 18: 18 + 0.5 * 82 = 59. In the app window it starts at 60: 60 + 0.25 * 40 = 70.
// With priority 0 the components had the whole bar, so 0.5 still shows 100. When an engine is
// being installed the text names the component instead of the app.
INSTANTIATE_TEST_SUITE_P(
    Windows, AppStateTable,
    ::testing::Values(
        AppStateCase{false, 1, "app_downloading", "0.5", false, "59.00% 正在下载Tiles，请稍后...",
                     59},
        AppStateCase{false, 0, "app_downloading", "0.5", true,
                     "100.00% 正在下载虚拟化组件，请稍后...", 100},
        AppStateCase{false, 1, "app_installing", "", false, "正在安装Tiles，请稍后...", 0},
        AppStateCase{false, 1, "something_else", "", false, "0.00% 正在下载，请稍后...", 0},
        AppStateCase{true, 1, "app_downloading", "0.25", false, "70.00% 正在下载Tiles，请稍后...",
                     70},
        AppStateCase{true, 1, "app_install_start", "", false, "正在安装Tiles，请稍后...", 100},
        AppStateCase{true, 1, "app_download_error", "", false, "安装失败，请重新尝试下载", 0},
        AppStateCase{true, 1, "app_install_error", "", false, "安装失败，请重新尝试下载", 0}));

TEST_F(WindowTest, AStateForAnotherAppChangesNothingInTheAppWindow) {
  config().install_ui = 1;
  config().app_id = "com.pccrvsdk.install.tiles";
  auto window = MakeWindow<wrapper::SdkWindow>();
  impl::InstallerAppInstallState state;
  // Differs from the configured app id; state and progress are otherwise valid, so the id alone
  // must make the window ignore the report.
  state.app_id = "com.other";
  state.state = "app_downloading";
  state.progress = "0.5";
  window->HandleAppInstallState(state);
  // The text the window starts with, not one derived from the report.
  EXPECT_EQ(Text(*window, "installing_precent_label"), "0.00% 正在安装，请稍后...");
}

TEST_F(WindowTest, ExpandingTwiceReturnsToTheStartCard) {
  auto window = MakeWindow<wrapper::InstallWindow>();
  window->SwitchCard("", wrapper::kStartCard, false);  // as Exec leaves it
  // The backend's side of the same window: the height is read here, while the cards and controls
  // are asked of the window object.
  auto* native = backend_->FindWindow("zenvora_install");
  Click(*window, "zenvora_install", "expand_btn");
  EXPECT_EQ(window->CurrentCard(), wrapper::kCustomCard);
  EXPECT_EQ(native->Height(), 580);
  EXPECT_TRUE(Shown(*window, "custom_install_card"));
  EXPECT_EQ(window->PaintManager().FindControl("main_card")->GetBkImage(),
            "img/bkg_custom_install.png");
  // The label must act just like the button, so the way back goes through it.
  Click(*window, "zenvora_install", "expand_label");
  EXPECT_EQ(window->CurrentCard(), wrapper::kStartCard);
  EXPECT_EQ(native->Height(), 480);
  EXPECT_FALSE(Shown(*window, "custom_install_card"));
  EXPECT_EQ(window->PaintManager().FindControl<ui_kit::CButtonUI>("expand_btn")->GetNormalImage(),
            "img/expand_down_btn_normal.png");
  auto events = Events();
  // Both clicks are reported alike, under the start card and the button's name, although the
  // second one hit the label while the custom card was open.
  EXPECT_EQ(std::count(events.begin(), events.end(), "qx_clck install_start_card expand_btn"), 2);
  const size_t before = Events().size();
  window->SwitchCard(wrapper::kStartCard, wrapper::kStartCard, false);
  EXPECT_EQ(Events().size(), before) << "a same-card switch reports nothing";
}

TEST_F(WindowTest, TheAgreementEnablesInstallAndInstallStartsTheJob) {
  auto window = MakeWindow<wrapper::InstallWindow>();
  window->SwitchCard("", wrapper::kStartCard, false);
  // Puts the button in the disabled state explicitly, so that the enabled state seen later can
  // only come from the click on the option.
  window->SetInstallButtonEnabled(false);
  auto* install = window->PaintManager().FindControl("install_btn");
  EXPECT_FALSE(install->IsEnabled());
  Click(*window, "zenvora_install", "authorize_option");
  EXPECT_TRUE(config().agreement_accepted);
  EXPECT_TRUE(install->IsEnabled());
  // This click starts the job on its own thread as well as switching the card, so the test must
  // end with Exit.
  Click(*window, "zenvora_install", "install_btn");
  EXPECT_EQ(window->CurrentCard(), wrapper::kInstallingCard);
  EXPECT_TRUE(Shown(*window, "installing_card"));
  EXPECT_FALSE(Shown(*window, "install_start_card"));
  window->Exit();  // joins the job thread
  EXPECT_THAT(Events(), ::testing::Contains("qx_clck install_start_card install_btn"));
}

TEST_F(WindowTest, ClosingIsBlockedWhileInstallingUntilTheTimerOrTheEnd) {
  auto window = MakeWindow<wrapper::InstallWindow>();  // its job has no components: 0 ms
  auto* native = backend_->FindWindow("zenvora_install");
  window->HandleInstallStatus(impl::InstallStatus::Of(impl::kJobInstallBegins));
  EXPECT_TRUE(window->ClosingBlocked());
  EXPECT_FALSE(Shown(*window, "close_btn"));
  // A close request from the system must be refused as well, not only the hidden button.
  native->RequestClose();
  EXPECT_FALSE(window->IsClosed());
  // Advancing by nothing is enough, because a timer of 0 ms is already due.
  backend_->AdvanceClock(0);
  EXPECT_FALSE(window->ClosingBlocked()) << "the unblock timer fired";
  EXPECT_TRUE(Shown(*window, "close_btn"));
  // Blocks a second time to test the other way out: the installed status must lift the block
  // without the clock moving.
  window->HandleInstallStatus(impl::InstallStatus::Of(impl::kJobInstallBegins));
  EXPECT_TRUE(window->ClosingBlocked());
  window->HandleInstallStatus(impl::InstallStatus::Of(impl::kJobInstalled));
  EXPECT_FALSE(window->ClosingBlocked());
}

// Each close runs a quit box with a message loop of its own, nested in the window's loop. The
// tasks are therefore queued beforehand, in the order in which they must run: close, cancel, close
// again, quit.
TEST_F(WindowTest, TheQuitConfirmationDecidesTheClose) {
  auto window = MakeWindow<wrapper::InstallWindow>();
  window->SwitchCard("", wrapper::kStartCard, false);
  Later([&] {
    Click(*window, "zenvora_install", "close_btn");  // a quit box runs inside this click
  });
  // Inside the quit box's loop: "取消" first, then, on the second close, "退出".
  Later([&] { backend_->FindWindow("zenvora_install_messagebox")->Click(392, 172); });
  Later([&] {
    // Cancelling must have left the window open, otherwise the second close would prove nothing.
    EXPECT_FALSE(window->IsClosed());
    Click(*window, "zenvora_install", "close_btn");
  });
  Later([&] { backend_->FindWindow("zenvora_install_messagebox")->Click(272, 172); });
  EXPECT_EQ(window->ShowModal(), 0);
  EXPECT_TRUE(window->IsClosed());
  auto events = Events();
  // Both closes are reported, the cancelled one too; the confirmation adds its own event only for
  // the second.
  EXPECT_EQ(std::count(events.begin(), events.end(), "qx_clck install_start_card close_btn"), 2);
  EXPECT_THAT(events, ::testing::Contains("qx_clck quit_install_card confirm_btn"));
}

TEST_F(WindowTest, CarouselUsesDownloadsOnlyWhenAllArrived) {
  auto window = MakeWindow<wrapper::InstallWindow>();  // no items yet: no download thread
  // A reference to the live configuration, so the items filled in here and the change to `ready`
  // further down reach the window that already exists.
  auto& items = config().carousel_items;
  items.assign(2, {});
  for (int i = 0; i < 2; ++i) {
    items[i].local_path = "C:\\carousel_" + std::to_string(i) + ".png";
    items[i].ready = true;
  }
  auto* display = window->PaintManager().FindControl("display_card");
  std::vector<std::string> shown;
  // Only two pictures were downloaded but the carousel has four places, so places 2 and 3 fall
  // back to the built-in images.
  for (int n = 0; n < 4; ++n) {
    window->ShowCarouselImage(n);
    shown.push_back(display->GetBkImage());
  }
  EXPECT_THAT(shown, ::testing::ElementsAre("C:\\carousel_0.png", "C:\\carousel_1.png",
                                            "img/carousel_2.png", "img/carousel_3.png"));
  items[1].ready = false;
  // The number wraps round the four places: 5 becomes 1. Picture 1 is no longer ready, so its
  // built-in image is expected even though the item still has a path.
  window->ShowCarouselImage(5);
  EXPECT_EQ(display->GetBkImage(), "img/carousel_1.png");
  EXPECT_EQ(window->CarouselIndex(), 1);
  EXPECT_EQ(
      window->PaintManager().FindControl<ui_kit::CButtonUI>("carousel_1_btn")->GetNormalImage(),
      "img/carousel_enable_btn.png");
}

TEST_F(WindowTest, TheCarouselTimerTurnsThePictures) {
  auto window = MakeWindow<wrapper::InstallWindow>();
  window->SwitchCard("", wrapper::kStartCard, false);
  window->StartInstall();
  // Moves the backend's clock by ten seconds, which must turn the carousel on to index 2 without a
  // real wait.
  backend_->AdvanceClock(10000);
  EXPECT_EQ(window->CarouselIndex(), 2);
  // StartInstall has started the job, and Exit ends it before the window goes away.
  window->Exit();
}

struct FolderCase {
  const char* drives;  // machine.json drives
  const char* pick;    // Windows folder picked
  const char* tip;     // card id of the tip box, or nothing
  bool path_taken;
};

class FolderChoice : public WindowTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderChoice, DriveTipsFollowTheDiskFacts) {
  const FolderCase& c = GetParam();
  // Picks on C work everywhere, but the other rows need drives that exist only in the machine
  // description.
  if (c.pick[0] != 'C') {
    SKIP_ON_WIN32("the drives are the system's: machine.json adds none");
  }
  UseMachineJson(c.drives);
  // C is both the recommended drive and the only one listed as solid state, so a pick on another
  // drive is what can lead to a tip.
  config().recommended_drive = 'C';
  config().solid_state_drives = {'C'};
  // Differs from the expected path in all rows, so a refused pick can be told from an accepted one
  // by the text of the edit field.
  config().install_directory = "C:\\Program Files\\Lumacor\\Zenvora";
  auto window = MakeWindow<wrapper::InstallWindow>();
  window->SwitchCard("", wrapper::kStartCard, false);
  window->SwitchCard(wrapper::kStartCard, wrapper::kCustomCard, false);
  // The picked folder has to exist on the test's host. Host turns the Windows path into the host's
  // path, and the folder choice returns that form.
  std::filesystem::create_directories(Host(c.pick));
  backend_->SetFolderChoice(Host(c.pick));
  bool tip_shown = false;
  Later([&] { Click(*window, "zenvora_install", "browse_btn"); });
  if (c.tip) {
    // The tip box runs its own loop inside the browse click, so it has to be closed by a task
    // queued in advance. The same task notes whether there was a box at all.
    Later([&] {
      tip_shown = backend_->FindWindow("zenvora_install_messagebox") != nullptr;
      if (tip_shown) backend_->FindWindow("zenvora_install_messagebox")->RequestClose();
    });
  }
  // Queued last, so that it ends ShowModal only after the browse click and the tip are done.
  Later([&] { window->Exit(); });
  window->ShowModal();
  EXPECT_EQ(tip_shown, c.tip != nullptr);
  // The window adds the product's folder to the pick: "E:\Games" becomes "E:\Games\Zenvora".
  const std::string expected = std::string(c.pick) + "\\Zenvora";
  EXPECT_EQ(Text(*window, "install_path_edit") == expected, c.path_taken)
      << Text(*window, "install_path_edit");
  if (c.tip) {
    EXPECT_THAT(Events(), ::testing::Contains(std::string("qx_imp ") + c.tip + " close_btn"));
  }
}

// A removable drive and a FAT32 drive lead to the same tip and the pick is refused. A drive that
// is not solid state only brings a hint: the tip appears, yet the path is taken.
INSTANTIATE_TEST_SUITE_P(
    Windows, FolderChoice,
    ::testing::Values(
        FolderCase{R"({"drives": [{"letter": "D", "solid_state": true}]})", "C:\\Apps", nullptr,
                   true},
        FolderCase{R"({"drives": [{"letter": "D", "bus": "USB", "drive_type": "removable"}]})",
                   "D:\\Apps", "removeable_tip_card", false},
        FolderCase{R"({"drives": [{"letter": "D", "file_system": "FAT32"}]})", "D:\\Apps",
                   "removeable_tip_card", false},
        FolderCase{R"({"drives": [{"letter": "E", "solid_state": false}]})", "E:\\Games",
                   "install_ssd_tip_card", true}));

TEST_F(WindowTest, InstallModeOneStartsAtOnceWithTheAutoFlag) {
  config().install_mode = 1;
  auto window = std::make_shared<wrapper::InstallWindow>(config());
  // The job needs the window as its listener, so the window is made first and is given the job
  // before Exec, which in this mode starts it without a click.
  auto job = std::make_shared<RecordingJob>(window);
  window->SetJob(job);
  // Exec does not return before the window ends, so the end has to be queued ahead of it.
  Later([&] { window->Exit(); });
  window->Exec();
  EXPECT_TRUE(job->ran);
  EXPECT_THAT(Events(), ::testing::Contains("qx_imp install_start_card install_btn"));
  EXPECT_THAT(Events(), ::testing::Contains("qx_imp installing_card feedback_icon"));
  // The start card's reports say the install started by itself.
  int flagged = 0;
  for (const auto& [event, legacy] : LegacyFlags()) {
    // Events of other cards and those marked "-" are passed over.
    if (event.find(" install_start_card ") == std::string::npos || legacy == "-") continue;
    EXPECT_EQ(legacy, "1") << event;
    ++flagged;
  }
  // Without this count the loop would also pass if no start card event carried a flag.
  EXPECT_GT(flagged, 0);
}

TEST_F(WindowTest, StatusesPostedFromTheJobThreadReachTheWindow) {
  auto window = MakeWindow<wrapper::InstallWindow>();
  std::thread job([&] {
    impl::InstallStatus status = impl::InstallStatus::Of(impl::kJobDownloading);
    status.progress = 25.0;
    // Called on a thread that is not the UI thread, so the status can only be posted here; the
    // window handles it once its loop runs.
    window->NotifyInstallStatus(status);
  });
  // Joining first makes sure the status is posted before Exit is queued, so the window does not
  // end without having shown it.
  job.join();
  Later([&] { window->Exit(); });
  window->ShowModal();
  EXPECT_EQ(Bar(*window), 25);
}

// The store's stop arrives on the IPC thread: the job stops at once, and the window hides, closes
// and reports its card on the UI thread (ThreadSanitizer sees any window state touched elsewhere).
TEST_F(WindowTest, AStoreStopFromAnotherThreadEndsTheWindowOnTheUiThread) {
  config().install_mode = 1;  // the job starts at once
  config().app_id = "com.example.game";
  config().sdk_product = "demo";
  auto window = std::make_shared<wrapper::SdkWindow>(config());
  auto job = std::make_shared<StoppableJob>(window);
  window->SetJob(job);
  std::thread store([&] {
    // A stop sent any earlier could arrive before the job runs, and the test would no longer cover
    // stopping a job at work.
    job->WaitUntilRunning();
    // Names the app and product set in the configuration above, so the command is meant for this
    // very window.
    window->OnUserInstallCtrl({impl::InstallCtrl::kStop, "com.example.game", "demo"});
  });
  window->Exec();
  // Must come before `store` goes out of scope: destroying a thread that is still joinable ends
  // the program.
  store.join();
  EXPECT_TRUE(window->IsClosed());
  EXPECT_THAT(Events(), ::testing::Contains("qx_imp_end installing_card feedback_icon"));
  // Looks at the thread the events were reported from: although the stop came from `store`, none
  // of them may have been reported there.
  EXPECT_THAT(EventsOffTheUiThread(), ::testing::IsEmpty());
}

// Status 8 in the main window: the completion card, the desktop link asked for, the automatic
// "complete_btn" click, and the window's end.
TEST_F(WindowTest, AFinishedJobCompletesTheInstallInTheMainWindow) {
  config().install_mode = 1;  // straight to the installing card
  config().create_desktop_link = 1;
  config().pullup_type = 0;  // no store to start here
  auto window = std::make_shared<wrapper::InstallWindow>(config());
  window->SetJob(std::make_shared<RecordingJob>(window));
  // Queued so that the status arrives while Exec's loop is running. No Exit is queued in this
  // test: the window has to end by itself.
  Later([&] { window->HandleInstallStatus(impl::InstallStatus::Of(impl::kJobFinished)); });
  window->Exec();
  EXPECT_EQ(window->CurrentCard(), "install_complete_card");
  EXPECT_TRUE(window->IsClosed());
  EXPECT_TRUE(impl::IsMarked(impl::kDesktopLinkMark));
  // The flag "1" marks the click as automatic; nobody clicked the button in this test.
  EXPECT_THAT(LegacyFlags(), ::testing::Contains(::testing::Pair(
                                 "qx_clck install_complete_card complete_btn", "1")));
  EXPECT_THAT(Events(), ::testing::Contains("qx_imp_end installing_card feedback_icon"));
}

// A mini-program engine is done once downloaded: the app window marks the install and ends.
TEST_F(WindowTest, APellinAppDownloadFinishesTheAppWindow) {
  config().install_ui = 1;
  config().app_id = "com.pccrvsdk.install.tiles";  // no app detail request
  config().pullup_type = 0;
  auto window = MakeWindow<wrapper::SdkWindow>();
  impl::InstallerAppInstallState state;
  state.app_id = config().app_id.value();
  state.state = "app_download_complete";
  // The engine's name is what makes a finished download count as a finished install; no install
  // state follows in this test.
  state.engine_name = "PellinApp";
  window->HandleAppInstallState(state);
  // The bar has to be full after the download alone.
  EXPECT_EQ(Bar(*window), 100);
  EXPECT_TRUE(impl::IsMarked(impl::kSdkMark));
  EXPECT_TRUE(window->IsClosed());
}

// Message 1042 carries the fetched feedback group to the main window's label.
TEST_F(WindowTest, TheFetchedFeedbackGroupReachesTheLabel) {
  auto window = MakeWindow<wrapper::InstallWindow>();
  // The window's own fetch (no service here: the built-in group) has ended and posted first.
  ASSERT_TRUE(tool::WaitForTrackedTasks(std::chrono::seconds(60)));
  // Posts from another thread, as a fetch would, and joins before Exit is queued so the message is
  // handled first. Had the window's own fetch still been running, its built-in group could have
  // overwritten this one.
  std::thread fetcher([&] {
    window->PostMessage(wrapper::kMsgFeedbackLabel,
                        tool::FeedbackGroupInfo{"987654", "https://group.example/j"});
  });
  fetcher.join();
  Later([&] { window->Exit(); });
  window->ShowModal();
  // Searches for the number only, because the label may have other text around it.
  EXPECT_NE(Text(*window, "feedback_label").find("987654"), std::string::npos)
      << Text(*window, "feedback_label");
  // The link does not belong to the label's text; it is kept with the group in the window.
  EXPECT_EQ(window->FeedbackGroup().join_link, "https://group.example/j");
}

// After an app-priority install the main window starts the store on the app and watches it; once
// the store has gone (here it never ran) the window completes without the priority.
TEST_F(WindowTest, AnAppPriorityInstallCompletesOnceTheStoreHasGone) {
  tool::Settings settings;
  // Shortens the pause between looks at the store to 20 ms, so the watch ends quickly. It must be
  // set before the window starts watching.
  settings.store_watch_pause = std::chrono::milliseconds(20);
  tool::UseSettings(settings);
  config().install_mode = 1;
  config().app_id = "com.example.tiles";
  config().install_priority = 1;
  config().pullup_type = 0;
  auto window = std::make_shared<wrapper::InstallWindow>(config());
  window->SetJob(std::make_shared<RecordingJob>(window));
  Later([&] { window->HandleInstallStatus(impl::InstallStatus::Of(impl::kJobFinished)); });
  window->Exec();
  // The settings are shared by the whole process, so the defaults are put back for the tests that
  // follow.
  tool::UseSettings(tool::Settings());
  EXPECT_TRUE(window->IsClosed());
  EXPECT_EQ(window->CurrentCard(), "install_complete_card");
  // The priority must have been set to 0 explicitly; -1 would show that it had merely been
  // cleared.
  EXPECT_EQ(config().install_priority.value_or(-1), 0);
}

// The store pausing, removing the app's download or exiting closes the main window through its
// close rules: the quit confirmation asks first, and "取消" keeps the window.
TEST_F(WindowTest, TheStoresEndStatesAskWhetherToQuit) {
  // A new window for each state, so that an earlier quit question cannot influence the next one.
  for (const char* store_state :
       {"app_download_pause", "app_download_removed", "zenvora_store_exit"}) {
    config().app_id = "com.example.tiles";
    auto window = MakeWindow<wrapper::InstallWindow>();
    int boxes = 0;
    // Queued before the state is handled, because the quit box keeps HandleAppInstallState from
    // returning until someone answers it.
    Later([&] {
      if (auto* box = backend_->FindWindow("zenvora_install_messagebox")) {
        ++boxes;
        box->Click(392, 172);  // "取消"
      }
    });
    impl::InstallerAppInstallState state;
    state.app_id = "com.example.tiles";
    state.state = store_state;
    window->HandleAppInstallState(state);
    // Exactly one question: 0 would mean that the state was ignored.
    EXPECT_EQ(boxes, 1) << store_state;
    EXPECT_FALSE(window->IsClosed()) << store_state;
  }
}

// The registry values and programs by which a run recognises an installed product.
void MarkProductInstalled() {
  const state::ProductPaths& paths = state::ProductPaths::Get();
  using state::RegRoot;
  state::WriteRegString(RegRoot::kLocalMachine, paths.ComponentKey(state::kComponentZenvora),
                        "Version", "5.1.2.3");
  const std::string folder = paths.ComponentFolder(state::kComponentZenvora);
  platform::CreateDirectories(folder);
  // The content does not matter beyond the files being there, so two bytes are enough.
  for (const char* program : {"ZenvoraStore.exe", "Zenvora.exe"})
    platform::WriteWholeFile(platform::JoinPath(folder, program), "MZ");
  state::WriteRegString(RegRoot::kLocalMachine, paths.ProductKey(), "Version", "5.1.2.3");
  // The counter is a set of bits, one for a kind of installation; here only the bit for "crv" is
  // set.
  state::WriteRegQword(RegRoot::kLocalMachine, paths.ProductKey(), "OemCounter",
                       state::OemCounter::KindBit("crv"));
}

// With the product installed, the main window completes at once and the app window goes straight
// to the store; neither runs the job.
TEST_F(WindowTest, WithTheProductInstalledNeitherWindowRunsTheJob) {
  for (bool app_window : {false, true}) {
    MarkProductInstalled();
    config() = param::GlobalConfig();  // nothing decided yet about the installed product
    config().pullup_type = 0;
    config().install_ui = app_window ? 1 : 0;
    config().app_id = "com.pccrvsdk.install.tiles";  // no app detail request
    std::shared_ptr<wrapper::InstallUI> window;
    // The job is made before the window and so gets an empty listener, which is enough because it
    // must never run.
    auto job = std::make_shared<RecordingJob>(std::weak_ptr<impl::IInstallNotify>());
    if (app_window) {
      window = std::make_shared<wrapper::SdkWindow>(config());
    } else {
      window = std::make_shared<wrapper::InstallWindow>(config());
    }
    window->SetJob(job);
    // The app window waits for the store's reports, which would end it; a main window that did not
    // complete by itself would wait for a click.
    Later([w = window] {
      if (!w->IsClosed()) w->Exit();
    });
    window->Exec();
    EXPECT_TRUE(config().IsProductInstalled());
    EXPECT_FALSE(job->ran) << app_window;
    EXPECT_TRUE(window->IsClosed()) << app_window;
    // The app window ends on the installing card, since it is still waiting for the store; the
    // main window has reached its completion card.
    EXPECT_EQ(window->CurrentCard(), app_window ? "installing_card" : "install_complete_card");
  }
}

}  // namespace
