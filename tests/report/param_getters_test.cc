// The parameter getters that every analytics event carries, on a fresh machine and after the
// product stored its facts.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/test_backend.h"
#include "platform/win_path.h"
#include "report/analytics_setup.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace report {
namespace {

using state::RegRoot;

class Getters : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    state::ProductPaths::Get().Init("Zenvora");
  }
  std::string Get(const char* key) {
    VelmarkClient::Getters getters = report::ParamGetters();
    auto it = getters.find(key);
    if (it == getters.end()) {
      ADD_FAILURE() << "no getter " << key;
      return "";
    }
    return it->second();
  }
  static const std::string& ProductKey() { return state::ProductPaths::Get().ProductKey(); }
};

TEST_F(Getters, VersionsDefaultLikeTheProductPaths) {
  for (const char* key :
       {"main_version", "zivi_version", "zenvora_version", "image_version", "applet_version"}) {
    EXPECT_EQ(Get(key), "1.0.0.0") << key;
  }
  state::WriteRegString(RegRoot::kLocalMachine, ProductKey(), "Version", "5.2.0.1001");
  EXPECT_EQ(Get("main_version"), "5.2.0.1001");
}

// The getter only reads what start-up stored: it neither loads the identifier library nor writes
// "N36", and it keeps the value once there is one.
TEST_F(Getters, N36IsTheStoredValue) {
  std::string folder = state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora);
  ASSERT_TRUE(platform::CreateDirectories(folder));
  std::filesystem::copy_file(NORVI_FIXTURE, Host(platform::JoinPath(folder, "norvi.dll")));

  EXPECT_EQ(Get("n36"), "");
  EXPECT_EQ(state::ReadRegString(RegRoot::kLocalMachine, ProductKey(), "N36", ""), "");
  EXPECT_EQ(state::ReadRegString(RegRoot::kCurrentUser, ProductKey(), "N36", ""), "");

  state::WriteRegString(RegRoot::kCurrentUser, ProductKey(), "N36", "user-stored");
  EXPECT_EQ(Get("n36"), "user-stored");
  state::WriteRegString(RegRoot::kLocalMachine, ProductKey(), "N36", "machine-stored");
  EXPECT_EQ(Get("n36"), "user-stored");  // kept
}

TEST_F(Getters, SpecialInstructionsFromTheMachinesProcessor) {
  SKIP_ON_WIN32("the processor is the system's: machine.json does not set its features");
  // A mix the host's processor is unlikely to have: AVX and AES without AVX2 and MOVBE.
  UseMachineJson(R"({"facts": {"processor_flags": {"avx": true, "avx2": false, "aes": true,
    "movbe": false}}})");
  EXPECT_EQ(Get("cpu_special_instruction"), "101");
}

}  // namespace
}  // namespace report
