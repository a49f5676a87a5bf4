// The self-update step of start-up in this process, against the real services process: which
// "installer_update" reports it makes, and that every file it refuses is gone.
#include "boot/self_update_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "self_update/installer_signature.h"
#include "self_update/self_update.h"
#include "services_process.h"
#include "support/test_pki.h"
#include "support/tool_fixture.h"

namespace boot {
namespace {

using nlohmann::json;
using testing_support::TestPki;
using tool::SignatureCheck;

constexpr char kRunning[] = "C:\\Downloads\\ZenvoraInstaller.exe";
// Signed files whose image is not a program: accepted ones cannot start in this process's tests.
constexpr char kImage[] = "newer installer image, not a program";

// Reports() gives "step:result", so a refusal is step 0 with result 1, then step 1 with result 0.
// The whole vector is compared, so order and number count too. An accepted file that cannot be
// started yields the same pair.
const std::vector<std::string> kRefused = {"0:1", "1:0"};
const std::vector<std::string> kNone = {};

class SelfUpdateStep : public testing_support::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    state_ = std::make_unique<testing_support::TempDir>();
    services_ = std::make_unique<testing_support::ServicesProcess>(state_->path() + "/services");
    ASSERT_TRUE(services_->ok());
    std::string root_file = state_->path() + "/root.pem";
    ASSERT_TRUE(
        platform::WriteWholeFile(platform::ToWindowsPath(root_file), TestPki::Get().root.cert_pem));
    std::string base = services_->https_base(testing_support::ServicesHost());
    settings.downloader_policy = {base, base};
    settings.ca_file = services_->ca_file();
    settings.signing_root_file = root_file;
    Apply();
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
    SetRunning(TestPki::Signed("running installer image", TestPki::Get().signer));
    tool::SetRunningInstallerForTesting(kRunning);
    logging::Logger::Instance().Open("zenvora_install");
  }
  void TearDown() override {
    logging::Logger::Instance().Close();
    tool::SetRunningInstallerForTesting("");
    services_.reset();
    state_.reset();
    ToolTest::TearDown();
  }

  static void SetRunning(const std::string& bytes) {
    ASSERT_TRUE(platform::WriteWholeFile(kRunning, bytes));
  }

  // Hosts `file` as new.exe and names it in the policy; `config` is merged over that.
  void Offer(const std::string& file, const json& config = json::object()) {
    ASSERT_TRUE(platform::WriteWholeFile(
        platform::ToWindowsPath(services_->state_dir() + "/files/new.exe"), file));
    json all = {{"downloader_policy",
                 {{"need_update", 1},
                  {"policy_id", 3},
                  {"supply_id", 4},
                  {"download_url", "${HTTPS_BASE}/files/new.exe"}}}};
    // merge_patch goes key by key through nested objects: {"downloader_policy": {"need_update":
    // 0}} changes that key and keeps policy_id and the URL. A null patch would replace the whole
    // document, hence the test for an object.
    if (config.is_object()) all.merge_patch(config);  // a case without changes holds null
    services_->WriteConfig(all);
  }

  // Starts a case afresh on the same machine and services: a new log, reports counted from here.
  void NewCase() {
    // The log is closed before its file is deleted and reopened after, so that LogText() finds
    // lines of this case only.
    logging::Logger::Instance().Close();
    platform::DeleteFile(logging::ProductTempFolder() + "\\zenvora_install.log");
    logging::Logger::Instance().Open("zenvora_install");
    // Both counters are taken before the case runs; what is already recorded is skipped by
    // Reports() and Requests().
    first_event_ = Events().size();
    first_request_ = services_->Requests().size();
    SetRunning(TestPki::Signed("running installer image", TestPki::Get().signer));
  }

  // "step:result" of each "installer_update" report of this case.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    auto events = Events();
    for (size_t i = first_event_; i < events.size(); ++i) {
      const auto& event = events[i];
      if (event.code == "installer_update") {
        out.push_back(event.params.at("update_step") + ":" + event.params.at("result"));
      }
    }
    return out;
  }

  // This case's requests to `path`.
  size_t Requests(const std::string& path) const {
    auto lines = services_->Requests();
    size_t count = 0;
    for (size_t i = first_request_; i < lines.size(); ++i) count += lines[i]["path"] == path;
    return count;
  }

  // Closes the logger first so that queued lines are in the file before it is read. Call it after
  // the step has run: the log stays closed until NewCase() opens it again.
  std::string LogText() {
    logging::Logger::Instance().Close();
    return platform::ReadWholeFile(logging::ProductTempFolder() + "\\zenvora_install.log")
        .value_or("");
  }

  std::unique_ptr<testing_support::TempDir> state_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
  size_t first_event_ = 0;
  size_t first_request_ = 0;
};

TEST_F(SelfUpdateStep, RefusedFilesAreDeletedAndStartUpGoesOn) {
  const TestPki& pki = TestPki::Get();
  const std::string good = TestPki::Signed(kImage, pki.signer);
  std::string flipped = good;
  // Byte 5 is the first space of the image text; 0x20 xor 0x20 makes it 0x00, and the signature no
  // longer fits the content.
  flipped[5] ^= 0x20;
  std::string wrong_length = good;
  // Changes the stored signature length near the end of the file while leaving the block
  // recognisable: the expected verdict is kBadSignature, not kUnsigned.
  wrong_length[wrong_length.size() - 8] ^= 0x01;
  const std::string garbage =
      std::string(kImage) + tool::EncodeSignatureBlock(std::string(300, '\x5a'));

  // How the fields combine: kRefused with a check means downloaded and then rejected, kRefused
  // without one means the download failed, kNone means no update was attempted. An empty log text
  // means that no particular line is required.
  struct Case {
    const char* name;
    std::string file;
    json config;
    std::vector<std::string> reports;
    std::optional<SignatureCheck> check;  // why the file was refused; nothing: not downloaded
    const char* log;                      // a line that must be logged
    std::string running = "";             // another running installer
  };
  const std::string policy_path(tool::kDownloaderPolicyPath);
  // Cutting 100 bytes off the end takes the signature's trailer along, so that file counts as
  // unsigned rather than badly signed. The cut-off download resets after 20 bytes, before the 36
  // bytes of the image are through. An empty download URL gets past the policy and fails as a
  // download. In the last two cases the policy cannot be read, which is logged and treated as no
  // update.
  const Case cases[] = {
      {"unsigned", kImage, {}, kRefused, SignatureCheck::kUnsigned, ""},
      {"other subject",
       TestPki::Signed(kImage, pki.other_subject),
       {},
       kRefused,
       SignatureCheck::kOtherSigner,
       ""},
      {"chain not reaching the root",
       TestPki::Signed(kImage, pki.behind_intermediate),
       {},
       kRefused,
       SignatureCheck::kUntrusted,
       ""},
      {"same subject under another root",
       TestPki::Signed(kImage, pki.same_subject),
       {},
       kRefused,
       SignatureCheck::kUntrusted,
       ""},
      {"image byte changed", flipped, {}, kRefused, SignatureCheck::kBadSignature, ""},
      {"signature length wrong", wrong_length, {}, kRefused, SignatureCheck::kBadSignature, ""},
      {"signature garbage", garbage, {}, kRefused, SignatureCheck::kBadSignature, ""},
      {"truncated file",
       good.substr(0, good.size() - 100),
       {},
       kRefused,
       SignatureCheck::kUnsigned,
       ""},
      {"download cut off",
       good,
       {{"files", {{"new.exe", {{"reset_after_bytes", 20}}}}}},
       kRefused,
       std::nullopt,
       "[Update]: http download fail, error_code: "},
      {"no download URL",
       good,
       {{"downloader_policy", {{"download_url", ""}}}},
       kRefused,
       std::nullopt,
       "[Update]: http download fail, error_code: "},
      {"running installer unsigned",
       good,
       {},
       kRefused,
       SignatureCheck::kNoOwnSigner,
       "",
       "running installer image"},
      {"msg in lower case", good, {{"downloader_policy_msg", "success"}}, kNone, std::nullopt, ""},
      {"need_update false",
       good,
       {{"downloader_policy", {{"need_update", false}}}},
       kNone,
       std::nullopt,
       ""},
      {"need_update 0",
       good,
       {{"downloader_policy", {{"need_update", 0}}}},
       kNone,
       std::nullopt,
       ""},
      {"policy with wrong types",
       good,
       {{"downloader_policy", {{"need_update", "1"}}}},
       kNone,
       std::nullopt,
       "[IsNeedSelfUpdate]: json parse fail, message: [json.exception.type_error.302] type must "
       "be number, but is string\n"},
      {"policy without a key",
       good,
       {{"endpoints",
         {{policy_path, {{"answer", {{"msg", "SUCCESS"}, {"data", {{"need_update", 1}}}}}}}}}},
       kNone,
       std::nullopt,
       "[IsNeedSelfUpdate]: json parse fail, message: [json.exception.out_of_range.403] key "
       "'policy_id' not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    // Has to follow NewCase(), which puts the signed installer back.
    if (!c.running.empty()) SetRunning(c.running);
    Offer(c.file, c.config);

    EXPECT_FALSE(RunSelfUpdate());
    EXPECT_EQ(Reports(), c.reports);
    std::string path = tool::DownloadedInstallerPath();
    if (c.reports == kNone) {
      EXPECT_EQ(Requests("/files/new.exe"), 0u);
    }
    if (c.check) {
      EXPECT_GT(Requests("/files/new.exe"), 0u);
    }
    if (c.reports == kRefused) {
      EXPECT_FALSE(platform::PathExists(path)) << path;
      // The folder made for the download has to go along with the file.
      EXPECT_FALSE(platform::PathExists(platform::ParentPath(path))) << path;
    }
    if (c.check) {
      EXPECT_EQ(tool::LastSignatureCheck(), *c.check);
    }
    std::string log = LogText();
    if (*c.log != '\0') {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Answers that simply mean no update leave no line from the policy step.
    if (c.reports == kNone && *c.log == '\0') {
      EXPECT_EQ(log.find("[IsNeedSelfUpdate]"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("self update, exit..."), std::string::npos);
  }
}

TEST_F(SelfUpdateStep, AcceptedFileThatTheShellCannotStart) {
  // need_update as a JSON boolean counts as 1.
  Offer(TestPki::Signed(kImage, TestPki::Get().signer),
        {{"downloader_policy", {{"need_update", true}}}});
  EXPECT_FALSE(RunSelfUpdate());
  EXPECT_EQ(Reports(), kRefused);
  // Tells this run from a refusal, whose reports are the same.
  EXPECT_EQ(tool::LastSignatureCheck(), SignatureCheck::kOk);
  std::string path = tool::DownloadedInstallerPath();
  // Downloaded into a folder of its own, under the name the policy step gives it.
  EXPECT_EQ(platform::ParentPath(platform::ParentPath(path)) + "\\", platform::TempPath());
  // rfind from position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(platform::FileName(path).rfind("zenvora_installer_", 0), 0u) << path;
  // Unlike a refused file, an accepted one stays on disk when starting it fails.
  EXPECT_TRUE(platform::PathExists(path));
  EXPECT_NE(LogText().find("[RunNewInstaller]: cannot start " + path + ", error: 193"),
            std::string::npos);
}

TEST_F(SelfUpdateStep, PolicyFailingOnBothTransportsIsOneLineAndNoReport) {
  // There is no NewCase() here: both counters are still 0, so everything since SetUp() counts.
  services_->WriteConfig({{"endpoints", {{tool::kDownloaderPolicyPath, {{"status", 503}}}}}});
  EXPECT_FALSE(RunSelfUpdate());
  EXPECT_EQ(Reports(), kNone);
  EXPECT_EQ(Requests(std::string(tool::kDownloaderPolicyPath)), 2u);
  std::string log = LogText();
  EXPECT_NE(log.find("[IsNeedSelfUpdate]: http request fail, error_code: 0, http_code: 503\n"),
            std::string::npos)
      << log;
  // Searches on from behind the first failure line's text, so a hit would be a second line from
  // the policy step.
  EXPECT_EQ(log.find("[IsNeedSelfUpdate]", log.find("http request fail") + 1), std::string::npos);
}

}  // namespace
}  // namespace boot
