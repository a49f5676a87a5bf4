// The installer's main job end to end: the built installer, stamped with an install JSON, runs as a
// process against the services stand-in (HTTPS, its own CA) on a fresh machine, silently, and
// leaves its product, its exit code and its log.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "impl/file_checks.h"
#include "impl_test_support.h"
#include "installer_run_fixture.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_backend.h"
#include "platform/win_path.h"
#include "services/services_process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/child.h"
#include "support/machine_fixture.h"
#include "support/wait.h"

namespace {

using namespace impl::testing;

TEST_F(InstallRun, SilentInstallLeavesTheWholeProduct) {
  ASSERT_EQ(Run("--engine-type 1 --client-type 4"), 0u) << Log();
  EXPECT_EQ(DownloadedArchives(),
            (std::set<std::string>{"image.7z", "minapp.7z", "zenvora.7z", "zivi.7z"}));

  const state::ProductPaths& paths = state::ProductPaths::Get();
  const std::string app = "C:\\Program Files\\Lumacor\\Zenvora\\Application";
  for (const char* file : {"\\ZenvoraLauncher.exe", "\\Uninstall.exe",
                           "\\5.2.0.1001\\ZenvoraStore.exe", "\\5.2.0.1001\\Zenvora.exe"}) {
    EXPECT_TRUE(platform::PathExists(app + file)) << file;
  }
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "InstallPath"),
            "C:\\Program Files\\Lumacor\\Zenvora");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "ZenvoraData"), "C:\\ZenvoraData");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "Version"), "5.2.0.1001");
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, kProductKey, "ChannelId"), 2001u);
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, kProductKey, "OemCounter"), 1u);
  for (int type = 1; type <= 4; ++type) {
    EXPECT_TRUE(Text(RegRoot::kLocalMachine,
                     paths.ComponentKey(static_cast<state::ComponentIndex>(type)), "Version"))
        << type;
  }
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zenvora";
  EXPECT_EQ(Text(RegRoot::kLocalMachine, uninstall, "UninstallString"), app + "\\Uninstall.exe");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, uninstall, "DisplayIcon"), app + "\\Uninstall.exe");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, uninstall, "DisplayName"), "LumacorCorvane");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, uninstall, "DisplayVersion"), "5.2.0.1001");
  EXPECT_EQ(Text(RegRoot::kLocalMachine, "SOFTWARE\\Classes\\Zenvora\\shell\\open\\command", ""),
            "\"" + app + "\\ZenvoraLauncher.exe\" \"%1\"");
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, paths.StoreSettingsKey(), "ZenvoraAutoStartSwitch"), 1u);
  EXPECT_EQ(Qword(RegRoot::kCurrentUser, paths.MarkKey(), "pccrv.sdk.desktop_link.mark"), 1u);

  // The user's folders where the platform puts them: the system's on Windows.
  auto desktop = LnkInfo(Host(platform::JoinPath(
      platform::KnownFolderPath(platform::KnownFolder::kDesktop), "Corvane：小游戏盒子.lnk")));
  EXPECT_EQ(desktop["Local path"], app + "\\ZenvoraLauncher.exe");
  EXPECT_EQ(desktop["Command line arguments"],
            "--from \"2\" --launch-proc-name \"ZenvoraStore.exe\" ");  // as the link holds it
  auto start_menu = LnkInfo(Host(platform::JoinPath(
      platform::KnownFolderPath(platform::KnownFolder::kCommonPrograms), "LumacorCorvane.lnk")));
  EXPECT_EQ(start_menu["Local path"], app + "\\ZenvoraLauncher.exe");

  // The store was started once, with the app of this run. The installer does not wait for it: its
  // start is recorded a moment later (Wine starts processes more slowly).
  auto store_runs = [&] {
    std::vector<json> runs;
    for (const auto& run : impl::testing::FixtureRuns(root()))
      if (run.value("program", "") == "ZenvoraStore.exe") runs.push_back(run);
    return runs;
  };
  testing_support::WaitUntil([&] { return !store_runs().empty(); }, std::chrono::seconds(10));
  bool store_started = false;
  for (const auto& run : store_runs()) {
    store_started = true;
    // An app-mode run (app_id given) hands the app to the store.
    EXPECT_NE(run.value("command_line", "")
                  .find("zenvora://app/callAppAutoAdaptiveEnv?"
                        "crv_downloader_channel_id=2001&pkgname=com.example.game"),
              std::string::npos)
        << run.dump();
  }
  EXPECT_TRUE(store_started) << Log();

  std::string log = Log();
  for (const char* line :
       {"[DownloadStage]: request compinfo success\n", "[DownloadStage]: download success\n",
        "[InstallStage]: set pre registery success\n", "[InstallStage]: install comps success\n",
        "[InstallStage]: set post registery success\n", "[Exit]: install_task exit, success\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

TEST_F(InstallRun, ArchivesOfAnEarlierDownloadAreReusedAfterTheirMd5Check) {
  // Install action 1 downloads and stops there, which leaves the archive in the download folder
  // for the second run to find.
  ASSERT_EQ(Run("--install-action 1"), 0u) << Log();
  EXPECT_EQ(FileRequests(), std::vector<std::string>{"zenvora.7z"});
  // Nothing is installed by a download-only run.
  EXPECT_FALSE(platform::PathExists(
      "C:\\Program Files\\Lumacor\\Zenvora\\Application\\ZenvoraLauncher.exe"));
  EXPECT_FALSE(Text(RegRoot::kLocalMachine, kProductKey, "InstallPath"));

  ASSERT_EQ(Run(""), 0u) << Log();
  json config = ServicesConfig();
  std::string md5 = ComponentNamed(config, "zenvora")["md5"];
  // The log shows the MD5 in capitals, so the value from the config is raised to match. The cast
  // to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(Logged("CheckComponentCache", "zenvora.7z already download md5 " + md5)) << Log();
  // The count is still the one request of the first run, so the second run fetched nothing.
  EXPECT_EQ(FileRequests().size(), 1u);
  EXPECT_TRUE(platform::PathExists(
      "C:\\Program Files\\Lumacor\\Zenvora\\Application\\ZenvoraLauncher.exe"));
}

TEST_F(InstallRun, ComponentFilterFollowsEngineTypeClientTypeAndFullInstall) {
  struct Case {
    std::string parameters;
    std::set<std::string> archives;
  };
  // The main archive is in every row. Engine type 1 adds zivi and image, engine type 2 or client
  // type 4 adds minapp, and a full install takes everything without either option.
  const Case cases[] = {
      {"", {"zenvora.7z"}},
      {"--engine-type 1", {"zenvora.7z", "zivi.7z", "image.7z"}},
      {"--engine-type 2", {"zenvora.7z", "minapp.7z"}},
      {"--client-type 4", {"zenvora.7z", "minapp.7z"}},
      {"--full-install 1", {"zenvora.7z", "zivi.7z", "image.7z", "minapp.7z"}},
  };
  for (const Case& c : cases) {
    // An archive left by the case before would be reused instead of fetched, so each case starts
    // without a download folder.
    platform::RemoveTree(kDownloadFolder);
    ASSERT_EQ(Run("--install-action 1 " + c.parameters), 0u) << c.parameters << Log();
    EXPECT_EQ(DownloadedArchives(), c.archives) << c.parameters;
  }
}

TEST_F(InstallRun, InstallOnlyRunUsesTheListStoredByTheDownloadOnlyRun) {
  // Without a stored list an install-only run has nothing to install: error 6, not success.
  EXPECT_EQ(Run("--install-action 2 --sdk-product demo"), 6u);
  EXPECT_TRUE(Logged("BadExit", "request compinfo fail")) << Log();
  EXPECT_EQ(Run("--install-action 2"), 6u);

  ASSERT_EQ(Run("--install-action 1 --sdk-product demo"), 0u) << Log();
  // Opened only after the download-only run, because SQLiteCpp opens read-only by default and
  // throws when the database file does not exist.
  SQLite::Database otable(Host(state::ProductPaths::Get().DbFolder() + "\\OTable.db"));
  auto stored = [&] {
    // Prepared anew on each call, so it sees what the installer process has written since. It is
    // finalized on return and holds no read lock while the next run writes.
    SQLite::Statement st(otable, "SELECT COUNT(*) FROM configs WHERE key = ?");
    st.bind(1, "oem.channel.client_update_info.2001");
    st.executeStep();
    return st.getColumn(0).getInt();
  };
  EXPECT_EQ(stored(), 1);
  // Taken before the install-only run. Unchanged counts afterwards prove that it used the stored
  // list and the archives on disk without asking the services.
  size_t lists = ListRequests(), files = FileRequests().size();

  ASSERT_EQ(Run("--install-action 2 --sdk-product demo"), 0u) << Log();
  EXPECT_EQ(ListRequests(), lists);
  EXPECT_EQ(FileRequests().size(), files);
  EXPECT_TRUE(platform::PathExists(
      "C:\\Program Files\\Lumacor\\Zenvora\\Application\\ZenvoraLauncher.exe"));
  EXPECT_EQ(stored(), 0);  // used up
}

TEST_F(InstallRun, InstallCompletedThroughTheFallbackListExitsZero) {
  json config = ServicesConfig();
  // The first 15 list requests get status 500 and the next one is answered normally, which is why
  // 16 requests are expected below.
  config["endpoints"]["/v3/pccrv_client_update"] = {{"status", 500}, {"fail_first", 15}};
  services_->WriteConfig(config);
  EXPECT_EQ(Run(""), 0u) << Log();
  EXPECT_EQ(ListRequests(), 16u);
  EXPECT_TRUE(Logged("RequestClientUpdateInfo", "curl post error, httpcode 500, errorcode 0"));
  // The earlier failure stays visible in the log, with its HTTP status 500 in the details,
  // although the exit code is 0.
  EXPECT_TRUE(
      Logged("Run", "install completed, recovered error code 1 cleared (details 500 0 0 0)"))
      << Log();
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "Version"), "5.2.0.1001");
}

TEST_F(InstallRun, EachFailureEndsWithItsCodeAndLeavesNoProductKey) {
  using impl::testing::ArchiveEntry;
  const std::string setup = ReadHostFile(FIXTURE_SETUP);
  const ArchiveEntry setup_entry{"Setup.exe", setup, ArchiveEntry::Kind::kFile, 0755};
  const std::vector<ArchiveEntry> required = {
      {"ZenvoraLauncher.exe", "l"}, {"Uninstall.exe", "u"}, {"resources/icon/apk.ico", "i"}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint32_t code;
    const char* function;
    const char* line;  // the start of a log line
    size_t times = 1;
  };
  auto knob = [this](const std::function<void(json&)>& change) {
    json config = ServicesConfig();
    change(config);
    services_->WriteConfig(config);
  };
  const std::vector<Case> cases = {
      {"no component list",
       [&] { knob([](json& c) { c["endpoints"]["/v3/pccrv_client_update"]["status"] = 500; }); }, 1,
       "BadExit", "request compinfo fail"},
      {"engine and fallback fail",
       [&] {
         knob([](json& c) {
           c["files"]["zenvora.7z"] = {{"fail_first", 100000}, {"fail_status", 404}};
         });
       },
       2, "DoDownload", "winhttp download error, httpcode 404, errorcode "},
      {"md5 differs",
       [&] {
         knob([this](json& c) {
           ComponentNamed(c, "zenvora")["md5"] = "00112233445566778899AABBCCDDEEFF";
         });
       },
       7, "Download", "compare md5 fail, local md5 "},
      {"damaged archive", [&] { ServeFile("zenvora", "this is not an archive"); }, 5,
       "UnzipComponent", "extract file fail, error code: ", 3},
      {"setup exits 7",
       [&] {
         std::vector<ArchiveEntry> entries = required;
         entries.push_back(setup_entry);
         entries.push_back({"component.json", R"({"type": 1, "name": "zenvora", "exit_code": 7})"});
         ReplaceArchive("zenvora", entries);
       },
       3, "BadExit", "install comps fail"},
      {"launcher never lands",
       [&] {
         ReplaceArchive("zenvora",
                        {setup_entry, {"component.json", R"({"type": 1, "name": "zenvora"})"}});
       },
       9, "WaitForFileLanded", "file not found, ZenvoraLauncher.exe"},
      {"registry write refused", [&] { RefuseRegistryValue("zenvoradata"); }, 4, "BadExit",
       "set pre registery fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The system's registry refuses no write (Wine enforces no key permissions): only the emulated
    // registry's store can be made to.
    if (testing_support::kWin32Backend && c.what == std::string("registry write refused")) continue;
    json original = ServicesConfig();
    platform::RemoveTree(kDownloadFolder);
    c.arrange();
    EXPECT_EQ(Run(""), c.code) << Log();
    EXPECT_EQ(CountLogged(c.function, c.line), c.times) << Log();
    EXPECT_FALSE(platform::RegKeyExists(RegRoot::kLocalMachine, kProductKey));
    EXPECT_FALSE(platform::RegKeyExists(RegRoot::kCurrentUser, kProductKey));
    services_->WriteConfig(original);
    RestoreArchives("zenvora");
  }
}

TEST_F(InstallRun, ArchiveEntryLeavingItsFolderFailsWithNothingWrittenOutside) {
  // The first entry is harmless and the second climbs out of the component's folder. One such
  // entry must fail the whole archive, with the same code 5 as a damaged one.
  ReplaceArchive("zenvora", {{"ok.txt", "fine"}, {"../escaped.txt", "outside"}});
  EXPECT_EQ(Run(""), 5u) << Log();
  EXPECT_FALSE(platform::PathExists("C:\\ZenvoraData\\Component\\escaped.txt"));
  EXPECT_FALSE(platform::PathExists("C:\\ZenvoraData\\escaped.txt"));
  // The component folder itself must be missing too, so the harmless ok.txt is not left behind
  // either.
  EXPECT_FALSE(platform::PathExists("C:\\ZenvoraData\\Component\\zenvora"));
}

// An install killed (power loss, kill -9) after the main component is in place leaves its programs
// but not what the job writes last. The next run of the same installer must install again, reusing
// the downloaded archives, and end with the whole product. The parameter names the moment: the
// setup program of a later component that is running (held there), or the product's version
// having just been written.
class InterruptedInstall : public InstallRun, public ::testing::WithParamInterface<const char*> {
 protected:
  // Serves `name` with a setup program that waits before installing, so the kill finds it running.
  void HoldSetupOf(const std::string& name) {
    // Type and version are copied from the config, so the held setup passes for the real
    // component. Its stay of 120 seconds outlasts the 60 seconds for which the test polls.
    json config = ServicesConfig();
    json component = ComponentNamed(config, name);
    json knobs = {{"type", component["type"]},
                  {"name", name},
                  {"version", component["version"]},
                  {"stay_seconds", 120}};
    ReplaceArchive(name,
                   {{"Setup.exe", ReadHostFile(FIXTURE_SETUP), ArchiveEntry::Kind::kFile, 0755},
                    {"component.json", knobs.dump()},
                    {"payload/data.bin", "held"}});
  }
  // Looks for a run record that names the component. The test depends on the setup program writing
  // that record before it starts to wait.
  bool SetupStarted(const std::string& name) {
    for (const auto& run : impl::testing::FixtureRuns(root())) {
      if (run.value("component", "") == name) return true;
    }
    return false;
  }
};

TEST_P(InterruptedInstall, NextRunCompletesTheProduct) {
  const std::string moment = GetParam();
  const json original = ServicesConfig();
  const bool hold = moment != "product version";
  if (hold) HoldSetupOf(moment);

  testing_support::Child first({Host(kInstaller), "--mode", "2", "--disable-self-update", "1",
                                "--download-directory", kDownloadFolder, "--engine-type", "1",
                                "--client-type", "4"});
  ASSERT_TRUE(first.started());
  bool reached = false;
  for (int i = 0; i < 6000 && !reached; ++i) {
    reached = hold ? SetupStarted(moment)
                   : Text(RegRoot::kLocalMachine, kProductKey, "Version").has_value();
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(reached) << Log();
  first.Kill();
  first.Wait();
  for (const auto& setup : platform::FindProcessesByName("Setup.exe")) {
    platform::TerminateProcess(setup.pid, 1);
  }
  ASSERT_TRUE(platform::PathExists(
      "C:\\Program Files\\Lumacor\\Zenvora\\Application\\5.2.0.1001\\ZenvoraStore.exe"));
  services_->WriteConfig(original);
  RestoreArchives();

  ASSERT_EQ(Run("--engine-type 1 --client-type 4"), 0u) << Log();
  // Held in a later setup program, the first run cannot have finished: the second installs.
  if (hold) {
    EXPECT_TRUE(Logged("InstallStage", "set post registery success")) << Log();
  }
  const state::ProductPaths& paths = state::ProductPaths::Get();
  for (const auto& component : original["client_update"]["components"]) {
    EXPECT_EQ(Text(RegRoot::kLocalMachine,
                   paths.ComponentKey(component["type"].get<state::ComponentIndex>()), "Version"),
              component["version"].get<std::string>())
        << component.dump();
  }
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "Version"), "5.2.0.1001");
  EXPECT_EQ(
      Text(RegRoot::kLocalMachine,
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zenvora", "UninstallString"),
      "C:\\Program Files\\Lumacor\\Zenvora\\Application\\Uninstall.exe");
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, paths.StoreSettingsKey(), "ZenvoraAutoStartSwitch"), 1u);
  // The main archive of the first run was reused after its MD5 check.
  std::vector<std::string> files = FileRequests();
  EXPECT_EQ(std::count(files.begin(), files.end(), "zenvora.7z"), 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedInstall,
                         ::testing::Values("zivi", "minapp", "product version"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so 'product version' becomes 'product_version'. GetParam still
                           // returns the text with its space.
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
