// Self-update end to end: a signed installer asks the policy service, downloads the newer signed
// installer it names, starts it and ends; the newer one installs the product without asking the
// policy service. Real processes throughout: installers, services, the signing and stamping tools.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "services_process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace {

using nlohmann::json;
using testing_support::RunProgram;

constexpr char kInstaller[] = "C:\\Downloads\\ZenvoraInstaller.exe";
// Both the old and the new installer are stamped with this block; what tells them apart in the
// test is the process name and the command line.
constexpr char kInstallJson[] =
    R"({"channel_id": 2001, "version": "5.2.0.1001", "install_mode": 2})";

class SelfUpdateRun : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    UseMachineJson(
        R"({"drives": [{"letter": "C", "disk_number": 0, "free_bytes": 107374182400}]})");
    state::ProductPaths::Get().Init("Zenvora");
    std::string out;
    services_dir_ = root() + "/services";
    pki_ = root() + "/pki";
    ASSERT_EQ(testing_support::MakeProduct(services_dir_, 0.25), "");
    ASSERT_EQ(RunProgram({SIGN_PROGRAM, "make-test-pki", pki_}, &out), 0);
    services_ = std::make_unique<testing_support::ServicesProcess>(services_dir_);
    ASSERT_TRUE(services_->ok());
    std::string base = services_->https_base(testing_support::ServicesHost());
    json settings = {{"services",
                      {{"client_update", {{"production", base}, {"test", base}}},
                       {"downloader_policy", {{"production", base}, {"test", base}}}}},
                     {"ca_file", services_->ca_file()},
                     {"signing_root_file", pki_ + "/root.pem"},
                     {"timings", {{"retry_pause_ms", 1}, {"download_retry_pause_ms", 1}}}};
    std::ofstream(root() + "/settings.json") << settings.dump();
    setenv("ZENVORA_SETTINGS", (root() + "/settings.json").c_str(), 1);
    std::ofstream(root() + "/install.json") << kInstallJson;
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
  }
  void TearDown() override {
    services_.reset();
    unsetenv("ZENVORA_SETTINGS");
    MachineTest::TearDown();
  }

  // Stamps, then signs (signing keeps the block) or signs, then stamps (stamping keeps the
  // signature): both orders make the same kind of file.
  void MakeInstaller(const std::string& output, bool stamp_first) {
    using Command = std::vector<std::string>;
    auto stamp = [&](const std::string& in, const std::string& out) {
      return Command{STAMP_PROGRAM, in, root() + "/install.json", out};
    };
    auto sign = [&](const std::string& in, const std::string& out) {
      return Command{
          SIGN_PROGRAM, "sign", "--cert", pki_ + "/signer.pem", "--key", pki_ + "/signer.key.pem",
          in,           out};
    };
    // The first tool writes this intermediate file and the second one reads it, so neither
    // overwrites its own input.
    std::string middle = output + ".part", out;
    ASSERT_EQ(
        RunProgram(stamp_first ? stamp(INSTALLER_PROGRAM, middle) : sign(INSTALLER_PROGRAM, middle),
                   &out),
        0);
    ASSERT_EQ(RunProgram(stamp_first ? sign(middle, output) : stamp(middle, output), &out), 0);
    // Checking the final file shows that the signature still holds when stamping came last.
    ASSERT_EQ(RunProgram({SIGN_PROGRAM, "verify", "--root", pki_ + "/root.pem", output}, &out), 0)
        << out;
  }

  // The newer installer's processes of this machine.
  static size_t NewInstallersRunning() {
    size_t count = 0;
    for (const auto& entry : platform::ListProcesses()) {
      // rfind with position 0 tests for a prefix only; each comparison adds 0 or 1 to the count.
      count += entry.exe_file.rfind("zenvora_installer_", 0) == 0;
    }
    return count;
  }

  // Both installers write to this one log, the newer after the older, so the test can tell them
  // apart by position.
  std::string Log() const {
    return platform::ReadWholeFile(platform::TempPath() + "Lumacor\\Zenvora\\zenvora_install.log")
        .value_or("");
  }
  size_t Requests(const std::string& path) const {
    size_t count = 0;
    for (const json& line : services_->Requests()) count += line["path"] == path;
    return count;
  }

  std::string services_dir_;
  std::string pki_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

TEST_F(SelfUpdateRun, NewerSignedInstallerInstallsTheProduct) {
  // The old installer is stamped first and the newer one signed first, so one run covers both
  // orders.
  MakeInstaller(Host(kInstaller), /*stamp_first=*/true);
  std::string newer = root() + "/newer.exe";
  MakeInstaller(newer, /*stamp_first=*/false);
  std::string out;
  // The offer has to be in place before the old installer starts, since it asks for the policy
  // only once.
  ASSERT_EQ(RunProgram({testing_support::ServicesProgram(), "offer-update", "--state",
                        services_dir_, "--installer", newer},
                       &out),
            0);

  // Waits for the old installer alone, which ends with 0 as soon as it has started the newer one.
  // The rest happens in a process the test has no handle to, hence the polling below.
  ASSERT_EQ(platform::RunProcess(kInstaller, "--mode 2", true), 0u) << Log();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::string product_key = state::ProductPaths::Get().ProductKey();
  // The version alone is not enough: the newer installer may still be running and writing its log.
  // Only when its process is gone too can the log be read to the end.
  auto installed = [&] {
    return state::ReadRegString(state::RegRoot::kLocalMachine, product_key, "Version", "") ==
               "5.2.0.1001" &&
           NewInstallersRunning() == 0;
  };
  while (!installed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Asked once more after the loop, because the loop also ends when the 90 seconds are over.
  ASSERT_TRUE(installed()) << Log();

  std::string log = Log();
  EXPECT_NE(log.find("[Initialize]: self update, exit...\n"), std::string::npos) << log;
  // The newer installer was started from its own folder with self-update off, and installed.
  size_t second_start = log.find("[cmd]: ", log.find("self update, exit..."));
  ASSERT_NE(second_start, std::string::npos) << log;
  // Cut at the line end, so the two checks below cannot be met by text from later lines.
  std::string second_cmd = log.substr(second_start, log.find('\n', second_start) - second_start);
  EXPECT_NE(second_cmd.find("zenvora_installer_"), std::string::npos) << second_cmd;
  EXPECT_NE(second_cmd.find("--disable-self-update \"1\""), std::string::npos) << second_cmd;
  // Starting at the second command line ties the success message to the newer installer.
  EXPECT_NE(log.find("[Exit]: install_task exit, success\n", second_start), std::string::npos)
      << log;
  // Only the first installer asked for the policy; the newer one was fetched once.
  EXPECT_EQ(Requests("/pc_crv/pccrv_get_downloader_policy"), 1u);
  EXPECT_EQ(Requests("/files/ZenvoraInstaller_new.exe"), 1u);
}

}  // namespace
