// The built installer, stamped with an install JSON block by zenvora-stamp, run as a child process
// in a fresh machine: its log, the registry values it leaves, its folder choice and its exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_backend.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/child.h"
#include "support/machine_fixture.h"

namespace {

using state::RegRoot;

constexpr char kInstaller[] = "C:\\Downloads\\ZenvoraInstaller.exe";
// The first test compares this text character by character with the log and with the InstallSource
// value, so its spacing matters. Channel 2100 also appears in the instance name of the
// download-only test.
constexpr char kJson[] =
    R"({"channel_id": 2100, "client_type": 3, "version": "5.0.1.2", "install_mode": 0})";

class InstallerRun : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Sizes that make the folder choice visible: C has 15 GiB free, D 40 GiB, and E 300 GiB but is
    // not solid state. The first test expects the program on D and the data on E.
    UseMachineJson(R"({"drives": [
      {"letter": "C", "disk_number": 0, "free_bytes": 16106127360},
      {"letter": "D", "disk_number": 1, "free_bytes": 42949672960},
      {"letter": "E", "disk_number": 2, "solid_state": false, "free_bytes": 322122547200}]})");
    Stamp(kJson);
    // No services on this machine: a job that asks for the component list fails at once (error 1).
    std::string settings = root() + "/settings.json";
    std::ofstream(settings)
        << R"({"services": {"client_update": {"production": "http://127.0.0.1:9",
      "test": "http://127.0.0.1:9"}}, "timings": {"retry_pause_ms": 1,
      "fallback_connect_timeout_ms": 200}})";
    setenv("ZENVORA_SETTINGS", settings.c_str(), 1);
  }

  void Stamp(const std::string& json) {
    std::string json_file = root() + "/install.json";
    std::ofstream(json_file) << json;
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
    std::string out;
    ASSERT_EQ(testing_support::RunProgram(
                  {STAMP_PROGRAM, INSTALLER_PROGRAM, json_file, Host(kInstaller)}, &out),
              0)
        << out;
  }

  // Runs the installer to its end with a fresh log; its exit code. These runs are about start-up:
  // unless the parameters name an install action, the job gets one without stages (3).
  uint32_t Run(const std::string& parameters) {
    // The log is deleted first so that a later Log() or Logged() cannot match lines of an earlier
    // run in the same test.
    platform::DeleteFile(LogPath());
    std::string all = parameters;
    if (all.find("--install-action") == std::string::npos) all += " --install-action 3";
    return platform::RunProcess(kInstaller, all, true);
  }

  void TearDown() override {
    unsetenv("ZENVORA_SETTINGS");
    MachineTest::TearDown();
  }

  static std::string LogPath() {
    return platform::TempPath() + "Lumacor\\Zenvora\\zenvora_install.log";
  }
  // A missing log reads as empty text, so a search in it fails instead of the helper.
  static std::string Log() { return platform::ReadWholeFile(LogPath()).value_or(""); }
  static bool Logged(const std::string& function, const std::string& message) {
    // The newline is part of the search, so a message that merely begins with the expected text
    // does not match.
    return Log().find("[" + function + "]: " + message + "\n") != std::string::npos;
  }
  // An absent value comes back as nullopt, which keeps it apart from a stored 0.
  static std::optional<uint64_t> Qword(RegRoot root, const char* name) {
    return state::ReadRegQword(root, state::ProductPaths::Get().ProductKey(), name);
  }
};

TEST_F(InstallerRun, SilentRunCompletesTheConfigurationAndExitsWithZero) {
  ASSERT_EQ(Run("--mode 2 --force-channel 4294967296 --disable-self-update=1"), 0u);

  std::string log = Log();
  EXPECT_TRUE(Logged("Initialize", std::string("[cmd]: \"") + kInstaller +
                                       "\" --mode 2 --force-channel 4294967296 "
                                       "--disable-self-update=1 --install-action 3"))
      << log;
  EXPECT_TRUE(Logged("InitInstallConfig", std::string("install source: ") + kJson));
  // The folders follow machine.json's drives; on Windows the drives are the system's.
  if (testing_support::kWin32Backend) {
    EXPECT_NE(log.find("[InitPaths]: install directory: "), std::string::npos) << log;
  } else {
    EXPECT_TRUE(Logged("InitPaths",
                       "install directory: D:\\Program Files\\Lumacor\\Zenvora data directory: "
                       "E:\\ZenvoraData"));
  }
  EXPECT_TRUE(Logged("ParseCmd", "[ForceChannel][Origin]:2100 [Force]: 4294967296"));
  EXPECT_TRUE(Logged("ParseCmd", "[PullupType]: 1 [InstallMode]: 2"));
  EXPECT_TRUE(Logged("Init", "install version: 5.0.1.2"));
  EXPECT_TRUE(Logged("Init", "set channel id: 4294967296"));
  EXPECT_TRUE(Logged("RunFrontEnd", "front end: InstallSilent"));
  EXPECT_TRUE(Logged("WinMain", "exit code: 0"));
  EXPECT_EQ(log.find("[ReadInstallConfig]"), std::string::npos);  // the block was read fine
  EXPECT_NE(log.find(" log start\n"), std::string::npos);
  EXPECT_NE(log.find(" log end\n" + std::string(65, '=') + "\n"), std::string::npos);

  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ChannelId"), 0u);  // low 32 bits of the forced id
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ClientType"), 3u);
  EXPECT_EQ(Qword(RegRoot::kCurrentUser, "ClientType"), 3u);
  EXPECT_EQ(state::ReadRegString(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                                 "InstallSource", "<none>"),
            kJson);
  // The firewall rule lives only while the installer runs.
  EXPECT_FALSE(platform::FirewallFindRule("Zenvora Installer"));
}

TEST_F(InstallerRun, WindowRunsGoOnSilentlyUntilTheWindowsExist) {
  // The parameter selects SdkWindow; the run without parameters below selects InstallWindow, with
  // mode 0 taken from the stamped block. Both must fall back to the silent front end and end with
  // 0.
  ASSERT_EQ(Run("--install-ui=1"), 0u);
  EXPECT_TRUE(
      Logged("RunFrontEnd", "front end SdkWindow is not available, running as InstallSilent"))
      << Log();
  ASSERT_EQ(Run(""), 0u);
  EXPECT_TRUE(
      Logged("RunFrontEnd", "front end InstallWindow is not available, running as InstallSilent"));
  EXPECT_TRUE(Logged("ParseCmd", "[PullupType]: 1 [InstallMode]: 0"));
}

TEST_F(InstallerRun, SecondInstallerExitsWithZeroAndRecordsError101) {
  // Another installer holds the machine-wide instance name.
  platform::NamedMutexResult other = platform::NamedMutex::Create("Global\\ZenvoraInstaller.exe");
  ASSERT_TRUE(other.handle.IsValid());
  ASSERT_TRUE(platform::CreateDirectories(
      state::ProductPaths::Get().TempFolder(state::kTempInstallResources) + "\\keep"));

  EXPECT_EQ(Run("--mode 2"), 0u);
  std::string log = Log();
  EXPECT_TRUE(
      Logged("Initialize", "another installer is running (ZenvoraInstaller.exe), error code: 101"))
      << log;
  EXPECT_EQ(log.find("[RunFrontEnd]"), std::string::npos);
  EXPECT_NE(log.find(" log end\n"), std::string::npos);
  // The running installer's resources are not touched.
  EXPECT_TRUE(platform::PathExists(
      state::ProductPaths::Get().TempFolder(state::kTempInstallResources) + "\\keep"));

  other.handle.Close();
  EXPECT_EQ(Run("--mode 2"), 0u);
  EXPECT_TRUE(Logged("RunFrontEnd", "front end: InstallSilent")) << Log();
  EXPECT_FALSE(platform::PathExists(
      state::ProductPaths::Get().TempFolder(state::kTempInstallResources) + "\\keep"));
}

TEST_F(InstallerRun, DownloadOnlyInstallersAreSingleInstancePerChannel) {
  // With install action 1 the channel is appended to the instance name: the block's 2100 gives
  // "ZenvoraInstaller.exe-2100".
  platform::NamedMutexResult other =
      platform::NamedMutex::Create("Global\\ZenvoraInstaller.exe-2100");
  ASSERT_TRUE(other.handle.IsValid());

  EXPECT_EQ(Run("--mode 2 --install-action 1"), 0u);
  EXPECT_TRUE(Logged("Initialize",
                     "another installer is running (ZenvoraInstaller.exe-2100), error code: 101"))
      << Log();

  // Channel 2200 gives another name, so this run passes the instance check. It then fails with 1
  // because it needs the component list.
  EXPECT_EQ(Run("--mode 2 --install-action 1 --force-channel 2200"), 1u);  // no services here
  EXPECT_TRUE(Logged("RunFrontEnd", "front end: InstallSilent")) << Log();

  // Run() adds install action 3 here, so the channel is not part of the name and the held one does
  // not clash.
  EXPECT_EQ(Run("--mode 2"), 0u);  // a full installer uses the machine-wide name
  EXPECT_TRUE(Logged("RunFrontEnd", "front end: InstallSilent")) << Log();
}

TEST_F(InstallerRun, InstalledProductIsNotRefusedByTheInstanceCheck) {
  const state::ProductPaths& paths = state::ProductPaths::Get();
  ASSERT_TRUE(state::WriteRegString(
      RegRoot::kLocalMachine, paths.ComponentKey(state::kComponentZenvora), "Version", "4.0.0.1"));
  std::string folder = paths.ComponentFolder(state::kComponentZenvora);
  ASSERT_TRUE(platform::CreateDirectories(folder));
  ASSERT_TRUE(platform::WriteWholeFile(folder + "\\ZenvoraStore.exe", "x"));
  ASSERT_TRUE(platform::WriteWholeFile(folder + "\\Zenvora.exe", "x"));
  // The product's version and what the install job writes last, after every component is in place.
  ASSERT_TRUE(state::WriteRegString(state::RegRoot::kLocalMachine, paths.ProductKey(), "Version",
                                    "4.0.0.1"));
  ASSERT_TRUE(
      state::WriteRegQword(state::RegRoot::kLocalMachine, paths.ProductKey(), "OemCounter", 1));
  platform::NamedMutexResult other = platform::NamedMutex::Create("Global\\ZenvoraInstaller.exe");
  ASSERT_TRUE(other.handle.IsValid());

  EXPECT_EQ(Run("--mode 2"), 0u);
  std::string log = Log();
  EXPECT_TRUE(Logged("RunFrontEnd", "front end: InstallSilent")) << log;
  EXPECT_EQ(log.find("set channel id"), std::string::npos);
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ChannelId"), std::nullopt);
}

}  // namespace
