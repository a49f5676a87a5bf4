// The installer with its main window on a private X display, against the local services: a person's
// clicks (xdotool) accept the terms, open the custom card and start the install; the product ends
// installed and every card is photographed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/window_finder.h"
#include "services_process.h"
#include "state/registry_settings.h"
#include "support/child.h"
#include "support/machine_fixture.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunProgram;

// Each test starts the real installer as a child process, drives it by clicks at fixed window
// positions and judges it by its exit code and the registry it leaves. SetUp must first build the
// product, register the app, start the services and write a settings file with their address,
// because the installer is launched only after that. The first test goes through the main window;
// the second uses the app window and a scripted store program that reports progress. Screenshots
// are a by-product and decide nothing.
constexpr char kApp[] = "com.example.tiles";

class WindowRun : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Static, so the first test to get here starts the display and the other reuses it.
    static testing_support::XvfbDisplay xvfb;
    // Skipping in SetUp also keeps the test body from running, so services_ is not touched while
    // it is still null.
    if (!xvfb.ok()) GTEST_SKIP() << "no X display for this test: " << xvfb.error();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    services_dir_ = root() + "/services";
    std::string out;
    // An empty string means success; otherwise the returned text is the error that the failed
    // check shows.
    ASSERT_EQ(testing_support::MakeProduct(services_dir_, 0.5), "");
    // The app is written into the state directory before the services start on it.
    ASSERT_EQ(testing_support::RunProgram(
                  {testing_support::ServicesProgram(), "add-app", "--state", services_dir_, "--pkg",
                   kApp, "--app-name", "方块世界", "--developer", "Tiles Studio"},
                  &out),
              0)
        << out;
    services_ = std::make_unique<testing_support::ServicesProcess>(services_dir_);
    ASSERT_TRUE(services_->ok());
    // Slow enough that the progress moves while the installing card is photographed.
    services_->Throttle(400000);
    // The address is asked of the running services, which is why the settings cannot be written
    // earlier.
    const std::string base = services_->https_base();
    nlohmann::json settings = {{"services",
                                {{"client_update", {{"production", base}, {"test", base}}},
                                 {"app_detail", {{"production", base}}},
                                 {"feedback", {{"production", base}, {"test", base}}}}},
                               {"ca_file", services_->ca_file()}};
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test launches the installer.
    std::ofstream(root() + "/settings.json") << settings.dump();
    setenv("ZENVORA_SETTINGS", (root() + "/settings.json").c_str(), 1);
  }

  static std::optional<platform::ui::WindowHandle> WaitForWindow(const std::string& window_class) {
    // Looks every 50 ms for up to 30 s. A window counts once it is found, drawn or not; the pause
    // in Shot gives it time to paint.
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      auto window = platform::ui::FindTopLevelWindow(window_class);
      if (window) return window;
    }
    return std::nullopt;
  }
  static void Shot(platform::ui::WindowHandle window, const std::string& name) {
    std::this_thread::sleep_for(400ms);  // the frame after the last change
    std::filesystem::create_directories(testing_support::BuildDir() + "/screenshots");
    RunProgram({"/usr/bin/import", "-window", std::to_string(window),
                testing_support::BuildDir() + "/screenshots/" + name});
  }
  static void ClickAt(platform::ui::WindowHandle window, int x, int y) {
    // Coordinates are relative to the window, and --sync waits for the pointer to arrive before
    // the click. The result is not checked, so a missed click shows up only later, as an install
    // that does not finish.
    RunProgram({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                std::to_string(x), std::to_string(y), "click", "1"});
  }

  std::string services_dir_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

TEST_F(WindowRun, APersonInstallsTheProductThroughTheMainWindow) {
  testing_support::Child installer({INSTALLER_PROGRAM, "--disable-self-update", "1"});
  ASSERT_TRUE(installer.started());
  auto window = WaitForWindow("zenvora_install");
  ASSERT_TRUE(window) << "no main window";
  Shot(*window, "window_start_card.png");
  // The order matters: the terms are accepted first, and the install button clicked below belongs
  // to the card that the second click opens.
  ClickAt(*window, 40, 438);   // "authorize_option"
  ClickAt(*window, 528, 439);  // "expand_btn"
  Shot(*window, "window_custom_install_card.png");
  ClickAt(*window, 332, 305);  // "install_btn"
  std::this_thread::sleep_for(1500ms);
  Shot(*window, "window_installing_card.png");
  // The registry is read only after the installer has ended, when its writes are done.
  EXPECT_EQ(installer.Wait(), 0);
  EXPECT_EQ(state::ReadRegString(state::RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora",
                                 "Version", ""),
            "5.2.0.1001")
      << "the product is registered";
}

TEST_F(WindowRun, TheAppWindowInstallsTheProductAndFollowsTheStoresReportsOnTheApp) {
  // The store stand-in, started at completion, reports the app's download and install.
  nlohmann::json app_state = {{"app_id", kApp}, {"is_installing_engine", false}};
  // Each report starts from its own copy of app_state, so the state and progress of one do not
  // leak into the next.
  auto report = [&](const char* s, const char* progress, int delay_ms) {
    nlohmann::json data = app_state;
    data["state"] = s;
    data["progress"] = progress;
    return nlohmann::json{{"to", "Installer"},
                          {"msg_id", 50001},
                          {"wait_ms", 5000},
                          {"delay_ms", delay_ms},
                          {"data", data}};
  };
  // The inner list of three objects becomes a JSON array, while the pairs that begin with a string
  // become object members. The delays add up to 3 s, well within the 10 s the program stays.
  nlohmann::json programs = {
      {"ZenvoraStore.exe",
       {{"stay_seconds", 10},
        {"send",
         {report("app_downloading", "0.5", 500), report("app_installing", "1", 1500),
          report("app_install_complete", "1", 1000)}}}}};
  std::ofstream(root() + "/fixture-programs.json") << programs.dump();

  testing_support::Child installer({INSTALLER_PROGRAM, "--disable-self-update", "1", "--install-ui",
                                    "1", "--app-id", kApp, "--from-source",
                                    R"({"install_priority": 1, "display_name": "方块世界"})"});
  ASSERT_TRUE(installer.started());
  auto window = WaitForWindow("zenvora_install_sdk");
  ASSERT_TRUE(window) << "no app window";
  Shot(*window, "sdk_start_card.png");
  ClickAt(*window, 48, 347);   // "authorize_option"
  ClickAt(*window, 491, 348);  // "confirm_btn"
  std::this_thread::sleep_for(1500ms);
  Shot(*window, "sdk_installing_card.png");
  // Polls for at most 10 s, until the store's name appears in the log of started programs. Running
  // out of tries does not fail the test here.
  for (int i = 0; i < 100; ++i) {  // the store's first report on the app
    std::ifstream runs(root() + "/fixture-runs.jsonl");
    if (std::string(std::istreambuf_iterator<char>(runs), {}).find("ZenvoraStore.exe") !=
        std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  // The first report carries a 500 ms delay, so a picture taken right away would come before it.
  std::this_thread::sleep_for(1000ms);
  Shot(*window, "sdk_app_downloading.png");
  EXPECT_EQ(installer.Wait(), 0) << "the window ends at the store's app_install_complete";
  EXPECT_EQ(state::ReadRegString(state::RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora",
                                 "Version", ""),
            "5.2.0.1001");
  // This mark is kept per user, under HKCU, while the version above is registered for the whole
  // machine.
  EXPECT_EQ(state::ReadRegQword(state::RegRoot::kCurrentUser, "SOFTWARE\\Lumacor\\Zenvora\\Mark",
                                "pccrv.sdk.mark"),
            1u);
}

}  // namespace
