// The installer and the store's side end to end: an SDK listener hears every step of a silent
// install, the store (its stand-in program) pauses, resumes and stops the job, a full installer
// stops a download-only one of its channel, and a running store gets the launch URL over IPC.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "installer_run_fixture.h"
#include "support/child.h"

namespace {

using namespace impl::testing;
using namespace std::chrono_literals;

// zenvora-ipc listening on a channel in both namespaces; each packet is one JSON line.
class Listener {
 public:
  explicit Listener(const std::string& channel)
      : child_({IPC_PROGRAM, "listen", channel}, {.stderr_to_stdout = true, .stderr_path = {}}) {
    EXPECT_TRUE(child_.WaitForLine("listening on", 20s));
  }
  // The next packet, or nothing within `timeout`. A packet sent in both namespaces counts once,
  // where it arrived first (each namespace keeps the sending order).
  std::optional<json> Next(std::chrono::milliseconds timeout = 20s) {
    while (auto line = child_.ReadLine(timeout)) {
      json packet = json::parse(*line, nullptr, false);
      if (packet.is_discarded()) continue;
      if (!seen_.insert(packet.value("unique_id", *line)).second) continue;
      return packet;
    }
    return std::nullopt;
  }
  // Waits for a download notification with this status.
  bool WaitForStatus(const std::string& status, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto packet = Next(1s);
      if (!packet) continue;
      received_.push_back(*packet);
      if ((*packet)["data"].value("status", "") == status) return true;
    }
    return false;
  }
  // Every packet until nothing comes for `quiet`.
  std::vector<json> Drain(std::chrono::milliseconds quiet = 1500ms) {
    while (auto packet = Next(quiet)) received_.push_back(*packet);
    return received_;
  }

 private:
  testing_support::Child child_;
  std::set<std::string> seen_;
  std::vector<json> received_;
};

// The statuses in order, repeats in a row (progress) folded.
std::vector<std::string> Steps(const std::vector<json>& packets) {
  std::vector<std::string> steps;
  for (const auto& packet : packets) {
    std::string status = packet["data"].value("status", "");
    if (steps.empty() || steps.back() != status) steps.push_back(status);
  }
  return steps;
}

class StoreMessagesRun : public InstallRun {
 protected:
  // Starts the store stand-in at its installed place; it sends `packets` (its "send" knob).
  void StartStore(const json& packets, int stay_seconds = 3) {
    json knobs = {{"ZenvoraStore.exe", {{"stay_seconds", stay_seconds}, {"send", packets}}}};
    std::ofstream(root() + "/fixture-programs.json") << knobs.dump();
    const std::string store = "C:\\Store\\ZenvoraStore.exe";
    impl::testing::InstallProgram(FIXTURE_PROGRAM, store);
    platform::RunProcess(store, "", false);
  }
  static json Control(int code, const std::string& source = "") {
    json data = {{"code", code}, {"app_id", "com.example.game"}};
    if (!source.empty()) data["source"] = source;
    return {{"to", "Installer"}, {"msg_id", 50002}, {"data", data}, {"wait_ms", 5000}};
  }
};

TEST_F(StoreMessagesRun, SdkListenerHearsEveryStepOfASilentInstall) {
  services_->Throttle(256 << 10);  // one second per archive: progress in between
  Listener sdk("PccrvSdk");
  ASSERT_EQ(Run("--engine-type 1"), 0u) << Log();
  std::vector<json> packets = sdk.Drain();
  EXPECT_EQ(Steps(packets), (std::vector<std::string>{"INIT", "active", "complete", "BeginInstall",
                                                      "Installing", "Installed"}))
      << json(packets).dump();

  double last_percent = 0;
  size_t active = 0;
  for (const auto& packet : packets) {
    EXPECT_EQ(packet["msg_id"], 80001);
    const json& data = packet["data"];
    EXPECT_EQ(data["pkgname"], "com.example.game");
    EXPECT_EQ(data["source"], "");
    EXPECT_EQ(data["notify_source"], 2);
    EXPECT_EQ(data["installing_market"], true);
    EXPECT_EQ(data["engineProgress"], false);
    EXPECT_EQ(data["gameType"], 0);
    EXPECT_EQ(data["actualPkgname"], "");
    EXPECT_EQ(data["downloadSpeed"], "");
    EXPECT_FALSE(data.contains("engine_name") || data.contains("code"));
    if (data["status"] != "active") {
      EXPECT_EQ(data["percent"], "") << data.dump();
      EXPECT_EQ(data["completedLength"], "");
      continue;
    }
    ++active;
    double percent = std::stod(data["percent"].get<std::string>());
    EXPECT_GE(percent, last_percent);
    last_percent = percent;
    EXPECT_LE(std::stoull(data["completedLength"].get<std::string>()),
              std::stoull(data["totalLength"].get<std::string>()));
  }
  EXPECT_GT(active, 2u);  // progress while downloading, then the final 100 %
  EXPECT_DOUBLE_EQ(last_percent, 100.0);

  // The last report is kept per package.
  SQLite::Database db(Host(state::ProductPaths::Get().DbFolder() + "\\install_states.db"));
  SQLite::Statement st(db, "SELECT install_state FROM install_states WHERE package_name = ?");
  st.bind(1, "com.example.game");
  ASSERT_TRUE(st.executeStep());
  EXPECT_EQ(json::parse(st.getColumn(0).getString())["status"], "Installed");
}

TEST_F(StoreMessagesRun, StoreStopsTheDownloadAndTheRunEndsWith102) {
  services_->Throttle(64 << 10);
  Listener sdk("PccrvSdk");
  std::thread installer([&] { EXPECT_EQ(Run("--engine-type 1"), 102u) << Log(); });
  ASSERT_TRUE(sdk.WaitForStatus("active"));
  StartStore({Control(1, "other-product"), Control(2)});  // the first is not for this install
  installer.join();
  auto steps = Steps(sdk.Drain());
  EXPECT_EQ(steps.back(), "removed");
  EXPECT_TRUE(Logged("OnUserInstallCtrl", "[user-ctrl] stop"));
  EXPECT_EQ(Log().find("[user-ctrl] pause"), std::string::npos);
  EXPECT_FALSE(platform::RegKeyExists(RegRoot::kLocalMachine, kProductKey));
}

TEST_F(StoreMessagesRun, StorePausesAndResumesAndTheInstallCompletes) {
  services_->Throttle(256 << 10);
  Listener sdk("PccrvSdk");
  std::thread installer([&] { EXPECT_EQ(Run("--engine-type 1"), 0u) << Log(); });
  ASSERT_TRUE(sdk.WaitForStatus("active"));
  json resume = Control(0);
  resume["delay_ms"] = 1500;
  StartStore({Control(1), resume});
  ASSERT_TRUE(sdk.WaitForStatus("paused"));
  installer.join();
  auto steps = Steps(sdk.Drain());
  EXPECT_EQ(steps.back(), "Installed");
  EXPECT_TRUE(Logged("OnUserInstallCtrl", "[user-ctrl] pause"));
  EXPECT_TRUE(Logged("OnUserInstallCtrl", "[user-ctrl] resume"));
}

TEST_F(StoreMessagesRun, FullInstallerStopsTheDownloadOnlyInstallerOfItsChannel) {
  services_->Throttle(64 << 10);
  Listener sdk("PccrvSdk");
  std::thread downloader([&] { EXPECT_EQ(Run("--install-action 1 --sdk-product demo"), 102u); });
  ASSERT_TRUE(sdk.WaitForStatus("active"));
  json config = ServicesConfig();
  config["files"].erase("*");
  services_->WriteConfig(config);
  uint32_t full = platform::RunProcess(
      kInstaller,
      "--mode 2 --disable-self-update 1 --download-directory C:\\ZenvoraData\\Other --sdk-product "
      "demo",
      true);
  downloader.join();
  EXPECT_EQ(full, 0u) << Log();
  EXPECT_TRUE(Logged("OnUserInstallCtrl", "[user-ctrl] stop")) << Log();
}

TEST_F(StoreMessagesRun, RunningStoreGetsTheLaunchUrlOverIpcInsteadOfASecondStart) {
  StartStore(json::array(), 8);
  Listener store("AppStore");
  ASSERT_EQ(Run("--pseudo-protocol zenvora://client/windowActive?from=test"), 0u) << Log();
  std::optional<json> packet;
  while ((packet = store.Next(3s))) {
    if ((*packet)["msg_id"] == 10003) break;
  }
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)["data"]["content"], "zenvora://client/windowActive?from=test");
  size_t store_starts = 0;
  for (const auto& run : FixtureRuns(root()))
    store_starts += run.value("program", "") == "ZenvoraStore.exe";
  EXPECT_EQ(store_starts, 1u);  // only the one the test started
}

}  // namespace
