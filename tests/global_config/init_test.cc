// Init's folder choice on the machine's drives and the product-key writes of a first install.
#include <gtest/gtest.h>

#include "config_test_support.h"
#include "global_config/global_config.h"
#include "global_config/install_trailer.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/test_backend.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace param {
namespace {

constexpr char kExe[] = "C:\\Downloads\\ZenvoraInstaller.exe";
using state::RegRoot;

// Gives the tests an installer with an embedded block, shorthands for the product's registry key,
// and a way to fake an earlier installation. The log is open from the start, so Init's messages
// can be checked.
class InitTest : public testing::LoggedTest {
 protected:
  // The trailer is computed from the same JSON that precedes it, so the block is accepted when
  // Init reads it.
  void Stamp(const std::string& json) {
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
    ASSERT_TRUE(platform::WriteWholeFile(kExe, "MZ-image" + json + EncodeTrailer(json)));
  }
  static const std::string& Key() { return state::ProductPaths::Get().ProductKey(); }
  // An absent value comes back as an empty optional, which keeps "never written" apart from a
  // stored 0. The channel test depends on that difference.
  static std::optional<uint64_t> Qword(RegRoot root, const char* name) {
    return state::ReadRegQword(root, Key(), name);
  }
  // Registers the main component as installed: a version and its two programs.
  // The main component (its version, optionally its two programs) and, when `finished`, the
  // product's version and what the install job writes last: its bit in "OemCounter".
  static void RegisterInstalledProduct(bool with_programs, bool finished = true) {
    const state::ProductPaths& paths = state::ProductPaths::Get();
    ASSERT_TRUE(state::WriteRegString(RegRoot::kLocalMachine,
                                      paths.ComponentKey(state::kComponentZenvora), "Version",
                                      "3.1.0.7"));
    // Leaving this part out imitates an installation that was stopped before its job ended: the
    // component is registered, but the product is not.
    if (finished) {
      ASSERT_TRUE(state::WriteRegString(RegRoot::kLocalMachine, Key(), "Version", "3.1.0.7"));
      ASSERT_TRUE(state::WriteRegQword(RegRoot::kLocalMachine, Key(), "OemCounter", 1));
    }
    // Returning here leaves a registered version without the program files on disk.
    if (!with_programs) return;
    std::string folder = paths.ComponentFolder(state::kComponentZenvora);
    ASSERT_TRUE(platform::CreateDirectories(folder));
    ASSERT_TRUE(platform::WriteWholeFile(folder + "\\ZenvoraStore.exe", "x"));
    ASSERT_TRUE(platform::WriteWholeFile(folder + "\\Zenvora.exe", "x"));
  }
};

TEST_F(InitTest, FoldersFollowTheRecommendedAndTheDataDrive) {
  SKIP_ON_WIN32("the drives are the system's: machine.json does not set them");
  struct Case {
    const char* name;
    const char* drives;
    const char* install;
    const char* data;
    // Holds the character with value 0, not the digit, when no drive is recommended.
    char recommended;
    std::vector<char> solid_state;
  };
  // In the first case D has 25 GiB free and passes the limit, while C has 15 GiB and does not. E,
  // with 200 GiB, takes the data although it is not solid-state. F is left out of the solid-state
  // list even though its entry says no more about that than those of C and D, which leaves its
  // FAT32 file system as the difference. In the second case C has exactly 20 GiB, so nothing is
  // recommended and the program goes to E with the data.
  const Case cases[] = {
      {"solid-state drive with more than 20 GiB takes the program",
       R"([{"letter": "C", "disk_number": 0, "free_bytes": 16106127360},
           {"letter": "D", "disk_number": 1, "free_bytes": 26843545600},
           {"letter": "E", "disk_number": 2, "solid_state": false, "free_bytes": 214748364800},
           {"letter": "F", "disk_number": 3, "file_system": "FAT32", "free_bytes": 1073741824}])",
       "D:\\Program Files\\Lumacor\\Zenvora",
       "E:\\ZenvoraData",
       'D',
       {'C', 'D'}},
      {"exactly 20 GiB is not enough: everything on the data drive",
       R"([{"letter": "C", "disk_number": 0, "free_bytes": 21474836480},
           {"letter": "E", "disk_number": 2, "solid_state": false, "free_bytes": 214748364800}])",
       "E:\\Program Files\\Lumacor\\Zenvora",
       "E:\\ZenvoraData",
       0,
       {'C'}},
      {"no drive qualifies as data drive: C",
       R"([{"letter": "C", "disk_number": 0, "file_system": "FAT32", "solid_state": false}])",
       "C:\\Program Files\\Lumacor\\Zenvora",
       "C:\\ZenvoraData",
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the machine's drives before the configuration is asked for folders, so each case
    // sees its own set.
    UseMachineJson(std::string(R"({"drives": )") + c.drives + "}");
    GlobalConfig config;
    // Calling InitPaths directly keeps options and the installer's block out of the result.
    config.InitPaths();
    EXPECT_EQ(config.install_directory, c.install);
    EXPECT_EQ(config.data_directory, c.data);
    // The download folder is derived from the data folder, so it follows the data drive and not
    // the recommended one.
    EXPECT_EQ(config.download_directory, std::string(c.data) + "\\Component");
    EXPECT_EQ(config.recommended_drive, c.recommended);
    EXPECT_EQ(config.solid_state_drives, c.solid_state);
  }
}

TEST_F(InitTest, DownloadDirectoryOptionWinsOverTheChosenFolder) {
  GlobalConfig config;
  config.ParseArguments({"x", "--download-directory", "C:\\Mine"});
  // No installer was written to this path, so apart from the option the configuration runs on its
  // defaults.
  config.Init(kExe);
  EXPECT_EQ(config.download_directory, "C:\\Mine");
  // On Windows the data drive is the system's choice (under Wine the host's root, Z:, counts as
  // a fixed drive with the most room).
  if (!testing_support::kWin32Backend) {
    // The option moves the download folder alone, while the data folder still follows the drives.
    EXPECT_EQ(config.data_directory, "C:\\ZenvoraData");
  }
}

TEST_F(InitTest, FirstInstallWritesChannelClientTypeAndSource) {
  std::string json = R"({"channel_id": 4294967296, "client_type": 4, "version": "2.5.0.1"})";
  Stamp(json);
  GlobalConfig config;
  config.Init(kExe);
  EXPECT_FALSE(config.IsProductInstalled());
  // The registry gets the shortened channel: 4294967296 has only zeros in its low 32 bits. The log
  // line checked at the end still shows the full number.
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ChannelId"), 0u);  // the low 32 bits
  // A first install stores the client type under both the machine and the user root.
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ClientType"), 4u);
  EXPECT_EQ(Qword(RegRoot::kCurrentUser, "ClientType"), 4u);
  auto source = platform::RegGetValue(RegRoot::kLocalMachine, Key(), "InstallSource");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->type, platform::RegType::kSz);
  // The stored source must be the block's text unchanged, not a version rebuilt from the parsed
  // values.
  EXPECT_EQ(platform::RegSzText(source->data), json);
  std::string log = LogText();
  EXPECT_NE(log.find("[Init]: install version: 2.5.0.1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Init]: set channel id: 4294967296\n"), std::string::npos) << log;
}

TEST_F(InitTest, StoredClientTypeIsKept) {
  // A client type that exists for the user alone is enough to stop the write to both roots. The
  // channel is handled separately and is still stored.
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kCurrentUser, Key(), "ClientType", 7));
  GlobalConfig config;
  config.ParseArguments({"x", "--client-type=4"});
  config.Init(kExe);
  EXPECT_EQ(Qword(RegRoot::kCurrentUser, "ClientType"), 7u);
  // The 4 from the option must not slip into the machine root while the user root keeps its 7.
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ClientType"), std::nullopt);
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ChannelId"), 2000u);
}

TEST_F(InitTest, InstalledProductKeepsItsRegistryFacts) {
  RegisterInstalledProduct(true);
  GlobalConfig config;
  // Even a forced channel must not reach the registry when the product is already installed. The
  // installation made here stored no channel, so an absent value proves that Init wrote none.
  config.ParseArguments({"x", "--force-channel=2100"});
  config.Init(kExe);
  EXPECT_TRUE(config.IsProductInstalled());
  EXPECT_EQ(Qword(RegRoot::kLocalMachine, "ChannelId"), std::nullopt);
  EXPECT_FALSE(platform::RegGetValue(RegRoot::kLocalMachine, Key(), "InstallSource"));
  EXPECT_EQ(LogText().find("set channel id"), std::string::npos);
}

TEST_F(InitTest, RegisteredVersionWithoutItsProgramsIsNotInstalled) {
  // A finished installation in the registry, but no program files: the registry alone does not
  // make the product installed.
  RegisterInstalledProduct(false);
  GlobalConfig config;
  EXPECT_FALSE(config.IsProductInstalled());
  // Decided once: programs that appear later do not change this configuration's answer.
  RegisterInstalledProduct(true);
  EXPECT_FALSE(config.IsProductInstalled());
  // A new object decides afresh and sees the programs that were just created, while the one above
  // keeps its first answer.
  EXPECT_TRUE(GlobalConfig().IsProductInstalled());
}

// An install interrupted after the main component's setup ran has its programs but not what the
// job writes last: it is installed again.
TEST_F(InitTest, InterruptedInstallIsNotInstalled) {
  RegisterInstalledProduct(true, false);
  // Each check in this test uses a temporary object, because a configuration keeps its first
  // answer and would not notice the registry changes in between.
  EXPECT_FALSE(GlobalConfig().IsProductInstalled());
  ASSERT_TRUE(state::WriteRegString(RegRoot::kLocalMachine, Key(), "Version", "3.1.0.7"));
  EXPECT_FALSE(GlobalConfig().IsProductInstalled());  // killed before the job's last write
  // The value 2 is binary 10, so the lowest bit, which stands for this product, is clear.
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kLocalMachine, Key(), "OemCounter", 2));  // not ours
  EXPECT_FALSE(GlobalConfig().IsProductInstalled());
  // The value 3 is binary 11: the product's bit is set next to the other one. The check therefore
  // has to test the bit and not compare the whole value with 1.
  ASSERT_TRUE(state::WriteRegQword(RegRoot::kLocalMachine, Key(), "OemCounter", 3));
  EXPECT_TRUE(GlobalConfig().IsProductInstalled());
}

}  // namespace
}  // namespace param
