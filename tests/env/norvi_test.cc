// The device-identifier library: every way it can be missing or fail gives an empty identifier;
// a working one gives its identifier, which is stored as "N36".
#include "env/norvi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "env/security_software.h"
#include "env/vdi_disc_type.h"
#include "platform/files.h"
#include "platform/test_backend.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace env {
namespace {

constexpr char kFacts[] =
    "the machine's facts are the system's (and its own wmic, dxdiag and drivers answer): "
    "machine.json does not set them";
constexpr char kDrives[] = "the drives are the system's: machine.json does not set them";

using state::RegRoot;

// The base SetUp runs first, then the product name is set, because the registry keys and component
// folders used below are taken from ProductPaths. The product folder is made here since copy_file
// in Place does not create parent folders.
class Norvi : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
    ASSERT_TRUE(platform::CreateDirectories(kFolder));
  }
  // Environment variables belong to the process, not to the test object. Clearing them here keeps
  // a forced result from leaking into the next test when a body ends before its own unsetenv.
  void TearDown() override {
    unsetenv("ZENVORA_NORVI_A1_RESULT");
    unsetenv("ZENVORA_NORVI_B_RESULT");
    MachineTest::TearDown();
  }
  // Overwriting is needed because the failure test swaps the file twice in one folder: text to the
  // working fixture, then to the variant. Without the option copy_file fails on an existing
  // target.
  void Place(const std::string& host_file) {
    std::filesystem::copy_file(host_file, Host(std::string(kFolder) + "\\norvi.dll"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  static constexpr char kFolder[] = "C:\\Product";
};

// The blocks depend on their order, as each finds the file left by the one before. The first needs
// an empty folder, and the fourth reuses the library that the third placed.
TEST_F(Norvi, FailuresGiveCodesAndNoIdentifier) {
  {
    NorviLibrary lib;
    EXPECT_EQ(lib.InitWith(kFolder), kNorviMissing);
    EXPECT_EQ(lib.Id(), "");
  }
  {
    // The file exists now but is no loadable library, so the code differs from the one for a
    // missing file.
    platform::WriteWholeFile(std::string(kFolder) + "\\norvi.dll", "MZ not a library");
    NorviLibrary lib;
    EXPECT_EQ(lib.InitWith(kFolder), kNorviNotLoadable);
  }
  {
    Place(NORVI_FIXTURE);
    setenv("ZENVORA_NORVI_A1_RESULT", "3", 1);
    NorviLibrary lib;
    EXPECT_EQ(lib.InitWith(kFolder), kNorviInitFailed);
    EXPECT_EQ(lib.Id(), "");
    unsetenv("ZENVORA_NORVI_A1_RESULT");
    EXPECT_EQ(lib.InitWith(kFolder), kNorviOk);  // a failure is tried again
  }
  {
    // A failure at this stage does not show in InitWith, which still returns kNorviOk. Callers
    // must test Id() for an empty string as well.
    setenv("ZENVORA_NORVI_B_RESULT", "5", 1);
    NorviLibrary lib;
    EXPECT_EQ(lib.InitWith(kFolder), kNorviOk);
    EXPECT_EQ(lib.Id(), "");
  }
  {
    unsetenv("ZENVORA_NORVI_B_RESULT");
    Place(NORVI_WITHOUT_B_FIXTURE);
    NorviLibrary lib;
    EXPECT_EQ(lib.InitWith(kFolder), kNorviOk);
    EXPECT_EQ(lib.Id(), "");
  }
}

TEST_F(Norvi, WorkingLibraryGivesItsIdentifier) {
  Place(NORVI_FIXTURE);
  NorviLibrary lib;
  EXPECT_EQ(lib.Id(), "");  // not initialised yet
  ASSERT_EQ(lib.InitWith(kFolder), kNorviOk);
  std::string id = lib.Id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(lib.Id(), id);
}

TEST_F(Norvi, LoadedLibraryOutlivesItsFileBeingRewrittenInPlace) {
  // An install that rewrites the product's files must not change a loaded library under the
  // process (Windows refuses the write; here the library runs from a private copy).
  Place(NORVI_FIXTURE);
  NorviLibrary lib;
  ASSERT_EQ(lib.InitWith(kFolder), kNorviOk);
  std::string id = lib.Id();
  {
    // Opening with both in and out keeps the file from being truncated or replaced, so the 65536
    // bytes (64 << 10) land in the very file that was loaded. A plain output stream would empty it
    // first.
    std::ofstream rewrite(Host(std::string(kFolder) + "\\norvi.dll"),
                          std::ios::binary | std::ios::in | std::ios::out);
    rewrite << std::string(64 << 10, '\x5a');
  }
  EXPECT_EQ(lib.Id(), id);
}

TEST_F(Norvi, N36ValueStoresTheLibrarysIdentifier) {
  // The product places the library in the store's folder.
  std::string folder = state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora);
  // N36Value takes no folder, so the library has to be in the component folder before the first
  // call.
  ASSERT_TRUE(platform::CreateDirectories(folder));
  std::filesystem::copy_file(NORVI_FIXTURE, Host(platform::JoinPath(folder, "norvi.dll")));
  std::string id = N36Value();
  ASSERT_EQ(id.size(), 32u);
  const std::string& key = state::ProductPaths::Get().ProductKey();
  EXPECT_EQ(state::ReadRegString(RegRoot::kLocalMachine, key, "N36", ""), id);
  EXPECT_EQ(state::ReadRegString(RegRoot::kCurrentUser, key, "N36", ""), id);
  EXPECT_EQ(ReadN36(), id);
  EXPECT_TRUE(WriteN36("other"));
  EXPECT_EQ(ReadN36(), id);  // the cache holds once filled
}

// The result is a sum of table values. Two 360 names and the third product give 10010, and the
// machine test below gets 10010 with only one 360 name, so the second adds nothing.
TEST(SecuritySoftware, SumsOfTheTable) {
  struct Case {
    std::vector<std::string> names;
    uint32_t sum;
  } cases[] = {
      {{}, 0},
      {{"360安全卫士", "360杀毒", "火绒安全软件"}, 10010},
      {{"Trovik Antivirus", "金山毒霸", "瑞星杀毒"}, 1101},
      {{"Trovik 360"}, 1},                  // the first row that matches counts
      {{"trovik", "Windows Defender"}, 0},  // case-sensitive; not in the table
  };
  for (const Case& c : cases) EXPECT_EQ(SecuritySoftwareTypeOf(c.names), c.sum);
}

TEST_F(Norvi, SecurityTypeFromTheMachinesSecurityCenter) {
  SKIP_ON_WIN32(kFacts);
  UseMachineJson(R"({"facts": {"security_products": ["360安全卫士", "", "火绒安全软件"]}})");
  // Three entries go in and two names come out, because the empty one is dropped.
  EXPECT_EQ(ListAntivirusNames().size(), 2u);
  ComputeSecuritySoftwareType();
  EXPECT_EQ(state::ReadRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                                "SecuritySoftwareType"),
            10010u);
}

// The drive letter is compared without regard to case: 'D' matches "d:\\". An empty path has no
// letter and gives 0.
TEST(VdiDiscType, ImageFolderOnASolidStateLetter) {
  EXPECT_EQ(VdiImageDiscTypeOf({'C', 'D'}, "d:\\Zenvora\\Image"), 1u);
  EXPECT_EQ(VdiImageDiscTypeOf({'C'}, "D:\\Zenvora\\Image"), 0u);
  EXPECT_EQ(VdiImageDiscTypeOf({}, "C:\\Zenvora\\Image"), 0u);
  EXPECT_EQ(VdiImageDiscTypeOf({'C'}, ""), 0u);
}

TEST_F(Norvi, VdiDiscTypeFromTheMachinesDrives) {
  SKIP_ON_WIN32(kDrives);
  UseMachineJson(R"({"drives": [{"letter": "C", "disk_number": 0, "solid_state": true,
    "free_bytes": 107374182400}]})");
  ComputeVdiImageDiscType();
  EXPECT_EQ(state::ReadRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                                "VDIImageDiscType"),
            1u);
  // The same drive is now described as not solid state. The stored 1 must become 0, which shows
  // that a negative answer is written and does not leave the old value behind.
  UseMachineJson(R"({"drives": [{"letter": "C", "disk_number": 0, "solid_state": false}]})");
  ComputeVdiImageDiscType();
  EXPECT_EQ(state::ReadRegQword(RegRoot::kLocalMachine, state::ProductPaths::Get().ProductKey(),
                                "VDIImageDiscType"),
            0u);
}

}  // namespace
}  // namespace env
