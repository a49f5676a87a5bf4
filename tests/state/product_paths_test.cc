/*
 * Checks the registry keys, folders and stored numbers that the product name leads to. All of it
 * goes through one ProductPaths object shared by the process, which the fixture initialises again
 * for each test after the machine is set up. Several of the getters also create the folder they
 * return, so tests look at the file system as well as at the returned text. Values written to the
 * registry in the middle of a test show up in the next call, so the getters do not hold on to
 * earlier answers.
 */
#include "state/product_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/test_backend.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace fs = std::filesystem;

namespace state {
namespace {

// Sets the product name on the shared paths object before each test and gives short access to it.
class ProductPathsTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    paths().Init("Zenvora");
  }
  ProductPaths& paths() { return ProductPaths::Get(); }
  // The user's folders: C:\Users\User\... on a fresh emulated machine, the real account's on
  // Windows.
  static std::string Roaming() {
    return platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData);
  }
};

TEST_F(ProductPathsTest, KeysAndDefaultFolders) {
  EXPECT_EQ(paths().ProductKey(), "SOFTWARE\\Lumacor\\Zenvora");
  EXPECT_EQ(paths().BoxKey(), "SOFTWARE\\ZenvoraBox");
  EXPECT_EQ(paths().DefaultInstallFolder(), "C:\\Program Files\\Lumacor\\Zenvora");
  EXPECT_EQ(paths().AppDataFolder(), Roaming() + "\\Lumacor\\Zenvora");
  const char* keys[] = {"SOFTWARE\\Lumacor\\Zenvora",
                        "SOFTWARE\\Lumacor\\Zenvora\\Zenvora",
                        "SOFTWARE\\ZenvoraBox",
                        "SOFTWARE\\Lumacor\\Zenvora\\Image",
                        "SOFTWARE\\Lumacor\\Zenvora\\MinappRuntime",
                        "SOFTWARE\\Lumacor\\Zenvora\\QuGamer",
                        "SOFTWARE\\Lumacor\\Zenvora\\XWApplet"};
  // The order of the list is the order of the component numbers 0 to 6, so a changed enumeration
  // shows up here.
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(paths().ComponentKey(static_cast<state::ComponentIndex>(i)), keys[i]) << i;
  // Numbers just outside the range on either side give an empty key, not a neighbour's.
  EXPECT_EQ(paths().ComponentKey(static_cast<state::ComponentIndex>(7)), "");
  EXPECT_EQ(paths().ComponentKey(static_cast<state::ComponentIndex>(-1)), "");
  EXPECT_EQ(paths().StoreSettingsKey(), "SOFTWARE\\Lumacor\\Zenvora\\Settings\\ZenvoraStore");
}

TEST_F(ProductPathsTest, InstallPathDefaultsAndIsCreated) {
  // The folder must be absent first, otherwise the check below would not show that InstallPath()
  // created it.
  EXPECT_FALSE(platform::PathExists("C:\\Program Files\\Lumacor\\Zenvora"));
  EXPECT_EQ(paths().InstallPath(), "C:\\Program Files\\Lumacor\\Zenvora");
  EXPECT_TRUE(fs::is_directory(Host("C:\\Program Files\\Lumacor\\Zenvora")));

  SKIP_ON_WIN32("the drives are the system's: machine.json adds no D:");
  ASSERT_TRUE(
      WriteRegString(RegRoot::kLocalMachine, paths().ProductKey(), "InstallPath", "D:\\Apps\\Z"));
  // The registered path lies on D:, so that drive is added to the machine before the path is asked
  // for.
  UseMachineJson(R"({"drives": [{"letter": "C"}, {"letter": "D"}]})");
  EXPECT_EQ(paths().InstallPath(), "D:\\Apps\\Z");
  EXPECT_TRUE(platform::IsDirectory("D:\\Apps\\Z"));
  // Subfolders follow the registered install path, and their names need not match the component's
  // key: QuGamer uses QUGamer here.
  EXPECT_EQ(paths().InstallSubfolder(state::kComponentZenvora), "D:\\Apps\\Z\\Application");
  EXPECT_EQ(paths().InstallSubfolder(state::kComponentQuGamer), "D:\\Apps\\Z\\QUGamer");
  EXPECT_EQ(paths().InstallSubfolder(state::kComponentXpcLaunch), "D:\\Apps\\Z\\XPCLaunch");
  // The box has its own folder under Program Files and does not move with InstallPath.
  EXPECT_EQ(paths().InstallSubfolder(state::kComponentBox), "C:\\Program Files\\ZenvoraBox");
  EXPECT_TRUE(platform::IsDirectory("C:\\Program Files\\ZenvoraBox"));
  EXPECT_EQ(paths().InstallSubfolder(static_cast<state::ComponentIndex>(8)), "");
}

TEST_F(ProductPathsTest, ComponentFoldersFollowRegisteredVersions) {
  ASSERT_TRUE(WriteRegString(RegRoot::kLocalMachine, paths().ComponentKey(state::kComponentZenvora),
                             "Version", "5.2.1.7"));
  std::string install = "C:\\Program Files\\Lumacor\\Zenvora";
  // The registered version becomes the last folder: Application plus 5.2.1.7.
  EXPECT_EQ(paths().ComponentFolder(state::kComponentZenvora), install + "\\Application\\5.2.1.7");
  EXPECT_EQ(paths().ComponentFolder(state::kComponentXwApplet),
            install + "\\XWApplet\\1.0.0.0");  // default version
  // The image and box components have no version folder.
  EXPECT_EQ(paths().ComponentFolder(state::kComponentImage), install + "\\Image");
  EXPECT_EQ(paths().ComponentFolder(state::kComponentBox), "C:\\Program Files\\ZenvoraBox");
  // This component is a valid number but has no folder, so it gets the same empty answer as a
  // number out of range.
  EXPECT_EQ(paths().ComponentFolder(state::kComponentOther), "");
  EXPECT_EQ(paths().ComponentFolder(static_cast<state::ComponentIndex>(8)), "");
}

TEST_F(ProductPathsTest, TempFoldersAreCreatedAndSevenIsAbsolute) {
  // TempPath() already ends with a backslash, so the rest is appended without one.
  std::string base = platform::TempPath() + "Lumacor\\Zenvora";
  EXPECT_EQ(paths().TempFolder(state::kTempRoot), base);
  EXPECT_EQ(paths().TempFolder(state::kTempTips), base + "\\resources\\tips");
  EXPECT_EQ(paths().TempFolder(state::kTempInstallResources), base + "\\install-resources");
  EXPECT_EQ(paths().TempFolder(state::kTempCaton), base + "\\caton");
  // Unlike the folders above, this one does not lie below the temporary folder.
  EXPECT_EQ(paths().TempFolder(state::kTempZenvoraData), "C:\\ZenvoraData");
  EXPECT_EQ(paths().TempFolder(static_cast<state::TempIndex>(8)), "");
  // Indexes 0 to 7 are the valid ones, and asking for each must leave a folder behind.
  for (int i = 0; i <= 7; ++i)
    EXPECT_TRUE(platform::IsDirectory(paths().TempFolder(static_cast<state::TempIndex>(i)))) << i;
  EXPECT_EQ(paths().DbFolder(), Roaming() + "\\Lumacor\\Zenvora\\db");
  EXPECT_TRUE(platform::IsDirectory(paths().DbFolder()));
  EXPECT_EQ(paths().DataPath(), "C:\\ZenvoraData");
  EXPECT_EQ(paths().DataAppFolder(), "C:\\ZenvoraData\\app");
}

TEST_F(ProductPathsTest, StoredNumbersAndClientTypeOrder) {
  // With nothing stored, the channel is 2000 and the client type is -1.
  EXPECT_EQ(paths().StoredChannelId(), 2000);
  EXPECT_EQ(paths().StoredClientType(), -1);
  ASSERT_TRUE(
      WriteRegQword(RegRoot::kLocalMachine, paths().ProductKey(), "ChannelId", 0x100000007ULL));
  // 0x100000007 is 2^32 + 7, so cutting it to 32 bits leaves 7.
  EXPECT_EQ(paths().StoredChannelId(), 7);  // low 32 bits
  ASSERT_TRUE(WriteRegQword(RegRoot::kLocalMachine, paths().ProductKey(), "ClientType", 3));
  EXPECT_EQ(paths().StoredClientType(), 3);
  ASSERT_TRUE(WriteRegQword(RegRoot::kCurrentUser, paths().ProductKey(), "ClientType", 4));
  EXPECT_EQ(paths().StoredClientType(), 4);  // HKCU wins
  // The write must reach both roots: had it changed only HKLM, the older 4 in HKCU would still win
  // on reading.
  ASSERT_TRUE(paths().WriteClientType(9));
  EXPECT_EQ(ReadRegQword(RegRoot::kLocalMachine, paths().ProductKey(), "ClientType"), 9u);
  EXPECT_EQ(ReadRegQword(RegRoot::kCurrentUser, paths().ProductKey(), "ClientType"), 9u);
}

}  // namespace
}  // namespace state
