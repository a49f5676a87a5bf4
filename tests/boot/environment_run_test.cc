// The environment description that the installer sends with its component-list request, end to
// end: a machine whose description fixes its facts, the real services, the built installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/test_backend.h"
#include "services_process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace {

using nlohmann::json;
using testing_support::RunProgram;

// The path as the installer sees it; Host() gives the file behind it for the tools and for
// std::filesystem.
constexpr char kInstaller[] = "C:\\Downloads\\ZenvoraInstaller.exe";

class EnvironmentRun : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    UseMachineJson(R"({"locale": "en-GB",
      "windows_version": {"major": 10, "minor": 0, "build": 22631},
      "drives": [{"letter": "C", "disk_number": 0, "free_bytes": 107374182400},
                 {"letter": "D", "disk_number": 1, "free_bytes": 214748364800}],
      "facts": {"processor_vendor": "AuthenticAMD", "processor_brand": "AMD Ryzen 7 5800H",
                "processor_flags": {"svm": true}, "processor_features": {"21": true},
                "processor_architecture": 9, "hypervisor_present": false,
                "installed_memory_kib": 16777216}})");
    state::ProductPaths::Get().Init("Zenvora");
    std::string out;
    services_dir_ = root() + "/services";
    ASSERT_EQ(RunProgram({testing_support::ServicesProgram(), "make-product", "--state",
                          services_dir_, "--size-mb", "0.25"},
                         &out),
              0)
        << out;
    services_ = std::make_unique<testing_support::ServicesProcess>(services_dir_);
    ASSERT_TRUE(services_->ok());
    std::string base = services_->https_base(testing_support::ServicesHost());
    json settings = {{"services", {{"client_update", {{"production", base}, {"test", base}}}}},
                     {"ca_file", services_->ca_file()},
                     {"timings", {{"retry_pause_ms", 1}, {"download_retry_pause_ms", 1}}}};
    std::ofstream(root() + "/settings.json") << settings.dump();
    setenv("ZENVORA_SETTINGS", (root() + "/settings.json").c_str(), 1);
    std::ofstream(root() + "/install.json") << R"({"channel_id": 2001, "install_mode": 2})";
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
    ASSERT_EQ(
        RunProgram({STAMP_PROGRAM, INSTALLER_PROGRAM, root() + "/install.json", Host(kInstaller)},
                   &out),
        0)
        << out;
  }
  void TearDown() override {
    services_.reset();
    unsetenv("ZENVORA_SETTINGS");
    MachineTest::TearDown();
  }

  std::string services_dir_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

TEST_F(EnvironmentRun, RequestCarriesTheMachinesFacts) {
  // What an earlier run's graphics detection stored, and the device-identifier library beside
  // the installer.
  std::string graphics = state::ProductPaths::Get().EnvKey() + "\\GraphicInfo\\dxdiag.exe";
  state::WriteRegString(state::RegRoot::kLocalMachine, graphics, "OpenglVendor",
                        "NVIDIA Corporation");
  state::WriteRegString(state::RegRoot::kLocalMachine, graphics, "OpenglRenderer",
                        "NVIDIA GeForce RTX 3060 Laptop GPU/PCIe/SSE2");
  std::filesystem::copy_file(NORVI_FIXTURE, Host("C:\\Downloads\\norvi.dll"));

  ASSERT_EQ(platform::RunProcess(kInstaller, "--disable-self-update 1", true), 0u);
  json env;
  for (const json& line : services_->Requests()) {
    if (line["path"] == "/v3/pccrv_client_update")
      env = json::parse(line["body"].get<std::string>())["env_info"];
  }
  ASSERT_TRUE(env.is_object());
  EXPECT_EQ(env["architecture"], "x64");
  EXPECT_EQ(env["graphics_model"], "NVIDIA GeForce RTX 3060 Laptop GPU/PCIe/SSE2");
  EXPECT_EQ(env["graphics_vendor"], "NVIDIA");
  EXPECT_EQ(env["norvi"].get<std::string>().size(), 32u);
  EXPECT_GT(env["cpu_core_number"], 0);
  // The facts of machine.json; on Windows they are the system's own.
  if (testing_support::kWin32Backend) return;
  EXPECT_EQ(env["cpu_vendor"], "AMD");
  EXPECT_EQ(env["cpu_model"], "AMD Ryzen 7 5800H");
  EXPECT_EQ(env["locale"], "en-GB");
  EXPECT_EQ(env["region"], "GB");
  EXPECT_EQ(env["physical_memory"], 16);
  EXPECT_EQ(env["system_version"], "10.0.22631");
  EXPECT_EQ(env["max_disk_size"], 214748364800u);
  EXPECT_EQ(env["hyperv_state"], 0);
  EXPECT_EQ(env["vt_state"], 1);
}

}  // namespace
