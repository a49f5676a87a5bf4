// The install stage's registry steps read back from the machine's registry, a refused write, the
// URL protocol used by the shell afterwards, the autostart switches and the marks.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <thread>

#include "global_config/install_error.h"
#include "impl/registration.h"
#include "impl_test_support.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_backend.h"
#include "state/registry_settings.h"
#include "support/child.h"

namespace impl {
namespace {

using platform::RegRoot;
using platform::RegType;

constexpr char kProductKey[] = "SOFTWARE\\Lumacor\\Zenvora";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zenvora";

class RegistrationTest : public testing::InstallStepTest {
 protected:
  std::string Text(RegRoot root, const std::string& key, const std::string& name) {
    auto value = platform::RegGetValue(root, key, name);
    EXPECT_TRUE(value) << key << " " << name;
    if (!value) return "(missing)";
    EXPECT_EQ(value->type, RegType::kSz) << key << " " << name;
    return platform::RegSzText(value->data);
  }
  std::optional<uint64_t> Qword(RegRoot root, const std::string& key, const std::string& name) {
    return state::ReadRegQword(root, key, name);
  }
  // The registry store refuses every write of the value from now on, as a failing disk would.
  // Only the emulated registry can be made to: its store is a database of the machine.
  static constexpr const char* kNoRefusal =
      "the registry is the system's: no write can be refused (Wine enforces no key permissions)";
  void RefuseValue(const std::string& lower_name) {
    SQLite::Database db(root() + "/registry.db", SQLite::OPEN_READWRITE);
    db.exec("CREATE TRIGGER refuse_" + lower_name +
            " BEFORE INSERT ON reg_values WHEN NEW.lname = '" + lower_name +
            "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
};

TEST_F(RegistrationTest, PreRegistryWritesTheFoldersOrFailsWithErrorFour) {
  ASSERT_TRUE(SetPreRegistry(config_));
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "InstallPath"), config_.install_directory);
  EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "ZenvoraData"), config_.data_directory);

  SKIP_ON_WIN32(kNoRefusal);
  RefuseValue("zenvoradata");
  EXPECT_FALSE(SetPreRegistry(config_));
  EXPECT_EQ(config_.error_code, param::kErrorRegistryFailed);
}

TEST_F(RegistrationTest, PostRegistryClientTypeFollowsTheComponentList) {
  struct Case {
    int32_t client_type;
    std::vector<int> types;
    std::optional<uint64_t> written;
  };
  const Case cases[] = {
      {-1, {1, 2, 3, 4}, 0},        {-1, {1, 2}, 1}, {-1, {1, 3}, 1}, {-1, {}, 1},
      {4, {1, 2, 3}, std::nullopt},  // given on the command line: not written
  };
  for (const Case& c : cases) {
    ASSERT_EQ(platform::RegDeleteTree(RegRoot::kLocalMachine, kProductKey) == 0 ||
                  !platform::RegKeyExists(RegRoot::kLocalMachine, kProductKey),
              true);
    platform::RegDeleteTree(RegRoot::kCurrentUser, kProductKey);
    config_.client_type = c.client_type;
    config_.zenvora_main_version = "5.2.0.1001";
    ASSERT_TRUE(SetPostRegistry(config_, c.types, "exp-7"));
    EXPECT_EQ(Qword(RegRoot::kLocalMachine, kProductKey, "ClientType"), c.written);
    EXPECT_EQ(Qword(RegRoot::kCurrentUser, kProductKey, "ClientType"), c.written);
    EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "ExperimentId"), "exp-7");
    EXPECT_EQ(Text(RegRoot::kLocalMachine, kProductKey, "Version"), "5.2.0.1001");
  }
  EXPECT_EQ(config_.error_code, param::kErrorNone);

  // ExperimentId is best effort; Version decides.
  SKIP_ON_WIN32(kNoRefusal);
  RefuseValue("experimentid");
  EXPECT_TRUE(SetPostRegistry(config_, {1}, "x"));
  RefuseValue("version");
  EXPECT_FALSE(SetPostRegistry(config_, {1}, "x"));
  EXPECT_EQ(config_.error_code, param::kErrorRegistryFailed);
}

TEST_F(RegistrationTest, ProductRegistrationWritesTheUninstallEntryAndTheProtocol) {
  config_.zenvora_main_version = "5.2.0.1001";
  ASSERT_TRUE(SetPreRegistry(config_));
  RegisterProduct(config_);
  const std::string app = "C:\\Program Files\\Lumacor\\Zenvora\\Application";
  EXPECT_EQ(UninstallerPath(), app + "\\Uninstall.exe");
  EXPECT_EQ(LauncherPath(), app + "\\ZenvoraLauncher.exe");

  const std::pair<const char*, std::string> uninstall[] = {
      {"DisplayIcon", app + "\\Uninstall.exe"},
      {"DisplayName", "LumacorCorvane"},
      {"DisplayVersion", "5.2.0.1001"},
      {"Publisher", "Lumacor科技有限公司"},
      {"UninstallString", app + "\\Uninstall.exe"},
  };
  for (const auto& [name, data] : uninstall) {
    EXPECT_EQ(Text(RegRoot::kLocalMachine, kUninstallKey, name), data) << name;
  }
  const std::string launcher = app + "\\ZenvoraLauncher.exe";
  // An empty name is the key's default value. For the two shell keys Text demands a default value
  // that exists and is empty, not just the key. In the command, the quotes hold together a
  // launcher path with a blank in it and keep the URL one argument.
  const std::tuple<const char*, const char*, std::string> protocol[] = {
      {"Zenvora", "", "Zenvora class"},
      {"Zenvora", "URL Protocol", launcher},
      {"Zenvora\\DefaultIcon", "", launcher + ",1"},
      {"Zenvora\\shell", "", ""},
      {"Zenvora\\shell\\open", "", ""},
      {"Zenvora\\shell\\open\\command", "", "\"" + launcher + "\" \"%1\""},
  };
  for (const auto& [key, name, data] : protocol) {
    EXPECT_EQ(Text(RegRoot::kClassesRoot, key, name), data) << key << " " << name;
  }
  // The same entry as the machine's own tool shows it.
  std::string listing;
  // The tool runs as a separate process, so this also shows that the entry reached the shared
  // registry and not just this process.
  ASSERT_EQ(testing_support::RunProgram(
                {ZENVORA_MACHINE_PROGRAM, "reg", "query", std::string("HKLM\\") + kUninstallKey},
                &listing),
            0);
  EXPECT_NE(listing.find("UninstallString    REG_SZ    " + app + "\\Uninstall.exe"),
            std::string::npos)
      << listing;
}

TEST_F(RegistrationTest, ShellOpensZenvoraUrlsThroughTheRegisteredLauncher) {
  ASSERT_TRUE(SetPreRegistry(config_));
  RegisterProduct(config_);
  // The fixture program takes the launcher's place and records how it was started; FixtureRuns
  // reads those records.
  testing::InstallProgram(FIXTURE_PROGRAM, LauncherPath());
  const std::string url = "zenvora://client/windowActive?from=installer&x=a b";
  ASSERT_EQ(platform::ShellOpen(url), 0u);
  std::vector<nlohmann::json> runs;
  // ShellOpen does not wait for the program's record, so poll for it: at most 500 * 20 ms, about
  // 10 seconds.
  for (int i = 0; i < 500 && runs.empty(); ++i) {
    runs = testing::FixtureRuns(root());
    if (runs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This must stop the test on a timeout, since runs[0] is used below.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["program"], "ZenvoraLauncher.exe");
  // The URL is the launcher's one argument (the shell escapes its blank).
  EXPECT_EQ(runs[0]["command_line"],
            "\"" + LauncherPath() + "\" \"zenvora://client/windowActive?from=installer&x=a%20b\"");
  ASSERT_EQ(runs[0]["argv"].size(), 2u) << runs[0].dump();  // with the program itself
  EXPECT_EQ(runs[0]["argv"][1], "zenvora://client/windowActive?from=installer&x=a%20b");
}

TEST_F(RegistrationTest, AutoStartSwitchesFollowTheSetting) {
  const std::string key = std::string(kProductKey) + "\\Settings\\ZenvoraStore";
  // 0 stays 0, while 1 and 5 are both stored as 1: the setting is written as a flag, not copied.
  // Each pass overwrites both values of the one before.
  for (auto [setting, value] : {std::pair{0, 0ull}, std::pair{1, 1ull}, std::pair{5, 1ull}}) {
    config_.auto_start_market = setting;
    WriteAutoStartSwitches(config_);
    EXPECT_EQ(Qword(RegRoot::kLocalMachine, key, "ZenvoraAutoStartSwitch"), value) << setting;
    EXPECT_EQ(Qword(RegRoot::kLocalMachine, key, "AppStoreAutoStartSwitch"), value) << setting;
  }
}

TEST_F(RegistrationTest, MarksAreNonZeroQwordsUnderTheUsersMarkKey) {
  const std::string key = std::string(kProductKey) + "\\Mark";
  EXPECT_FALSE(IsMarked(kDesktopLinkMark));
  ASSERT_TRUE(SetMark(kDesktopLinkMark));
  EXPECT_TRUE(IsMarked(kDesktopLinkMark));
  EXPECT_EQ(Qword(RegRoot::kCurrentUser, key, kDesktopLinkMark), 1u);
  // Setting one mark leaves the other alone.
  EXPECT_FALSE(IsMarked(kSdkMark));
  // The mark belongs to the user; nothing appears under the local machine root.
  EXPECT_FALSE(platform::RegGetValue(RegRoot::kLocalMachine, key, kDesktopLinkMark));

  // A value that exists but is zero still means unmarked.
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kCurrentUser, key, kSdkMark, 0));
  EXPECT_FALSE(IsMarked(kSdkMark));
  // The string replaces the zero under the same name. Even "1" does not count, because the type is
  // wrong.
  ASSERT_TRUE(state::WriteRegString(RegRoot::kCurrentUser, key, kSdkMark, "1"));
  EXPECT_FALSE(IsMarked(kSdkMark)) << "only a REG_QWORD counts";
}

}  // namespace
}  // namespace impl
