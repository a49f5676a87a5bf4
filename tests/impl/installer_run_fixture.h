// The built installer as the end-to-end tests run it: stamped with an install JSON, started as a
// process on a fresh machine, silently, against its own copy of a four-component product served by
// the services stand-in over HTTPS.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "impl/file_checks.h"
#include "impl_test_support.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "services/services_process.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/copy_file.h"
#include "support/machine_fixture.h"

namespace impl::testing {

using nlohmann::json;
using state::RegRoot;

// This is a Windows path on the test machine. Stamp writes the file through Host(kInstaller),
// while Run starts it by this name.
inline constexpr char kInstaller[] = "C:\\Downloads\\ZenvoraInstaller.exe";
inline constexpr char kProductKey[] = "SOFTWARE\\Lumacor\\Zenvora";
inline constexpr char kDownloadFolder[] = "C:\\ZenvoraData\\Downloads";

// Takes a host path, not a Windows one. A file that cannot be opened gives an empty string.
inline std::string ReadHostFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallRun : public testing_support::MachineTest {
 protected:
  // The four-component product is made once; each test serves its own copy.
  static void SetUpTestSuite() {
    // Tests rewrite archives and the component list in their own copy, so product_ must only be
    // read after this point.
    product_ = new testing_support::TempDir();
    ASSERT_EQ(testing_support::MakeProduct(product_->path(), 0.25), "");
  }
  static void TearDownTestSuite() {
    delete product_;
    product_ = nullptr;
  }

  void SetUp() override {
    MachineTest::SetUp();
    UseMachineJson(
        R"({"drives": [{"letter": "C", "disk_number": 0, "free_bytes": 107374182400}]})");
    state::ProductPaths::Get().Init("Zenvora");
    services_dir_ = root() + "/services";
    std::filesystem::copy(product_->path(), services_dir_,
                          std::filesystem::copy_options::recursive);
    services_ = std::make_unique<testing_support::ServicesProcess>(services_dir_);
    ASSERT_TRUE(services_->ok());
    std::string base = services_->https_base(testing_support::ServicesHost());
    json settings = {{"services",
                      {{"client_update", {{"production", base}, {"test", base}}},
                       {"downloader_policy", {{"production", base}, {"test", base}}}}},
                     {"ca_file", services_->ca_file()},
                     {"timings",
                      {{"retry_pause_ms", 1},
                       {"download_retry_pause_ms", 1},
                       {"file_landed_poll_ms", 20},
                       {"progress_interval_ms", 20},
                       {"fallback_connect_timeout_ms", 2000}}}};
    std::ofstream(root() + "/settings.json") << settings.dump();
    setenv("ZENVORA_SETTINGS", (root() + "/settings.json").c_str(), 1);
    Stamp(R"({"channel_id": 2001, "version": "5.2.0.1001", "app_id": "com.example.game"})");
  }

  void TearDown() override {
    // The server goes first, because the folder it serves lies under root().
    services_.reset();
    unsetenv("ZENVORA_SETTINGS");
    MachineTest::TearDown();
  }

  void Stamp(const std::string& install_json) {
    std::ofstream(root() + "/install.json") << install_json;
    ASSERT_TRUE(platform::CreateDirectories("C:\\Downloads"));
    std::string out;
    ASSERT_EQ(
        testing_support::RunProgram(
            {STAMP_PROGRAM, INSTALLER_PROGRAM, root() + "/install.json", Host(kInstaller)}, &out),
        0)
        << out;
  }

  // A silent run to its end with a fresh log; the exit code.
  uint32_t Run(const std::string& parameters) {
    // Without this, Logged and CountLogged could match lines of an earlier run in the same test.
    // The result is ignored, as the first run has no log to delete.
    platform::DeleteFile(LogPath());
    return platform::RunProcess(kInstaller,
                                "--mode 2 --disable-self-update 1 --download-directory " +
                                    std::string(kDownloadFolder) + " " + parameters,
                                true);
  }

  static std::string LogPath() {
    return platform::TempPath() + "Lumacor\\Zenvora\\zenvora_install.log";
  }
  // A missing log reads as empty, so Logged is then false and CountLogged is 0.
  static std::string Log() { return platform::ReadWholeFile(LogPath()).value_or(""); }
  // The newline makes this a match to the end of the line: "[user-ctrl] stop" does not match a
  // line that goes on after "stop".
  static bool Logged(const std::string& function, const std::string& message) {
    return Log().find("[" + function + "]: " + message + "\n") != std::string::npos;
  }
  // Unlike Logged, this has no closing newline, so a message counts wherever a line begins with it
  // after the function name.
  static size_t CountLogged(const std::string& function, const std::string& message) {
    std::string log = Log(), needle = "[" + function + "]: " + message;
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }

  // Each call parses the file anew and returns a separate copy; edits reach the server only
  // through WriteConfig.
  json ServicesConfig() const {
    std::ifstream in(services_dir_ + "/services.json");
    return json::parse(in);
  }
  // The result refers into `config`, which must outlive it. An unknown name fails the test and
  // returns `config` itself, only to have something to return.
  json& ComponentNamed(json& config, const std::string& name) {
    for (auto& component : config["client_update"]["components"]) {
      if (component["name"] == name) return component;
    }
    ADD_FAILURE() << "no component " << name;
    return config;
  }
  // Paths of the archives fetched so far, in order.
  std::vector<std::string> FileRequests() const {
    std::vector<std::string> files;
    for (const auto& request : services_->Requests()) {
      std::string path = request.value("path", "");
      // "/files/" has 7 characters, so "/files/a.7z" is listed as "a.7z". Other methods are left
      // out, and an archive fetched twice is listed twice.
      if (path.rfind("/files/", 0) == 0 && request.value("method", "") == "GET") {
        files.push_back(path.substr(7));
      }
    }
    return files;
  }
  size_t ListRequests() const {
    size_t count = 0;
    for (const auto& request : services_->Requests()) {
      count += request.value("path", "") == "/v3/pccrv_client_update";
    }
    return count;
  }
  std::set<std::string> DownloadedArchives() const {
    std::set<std::string> names;
    // A folder that cannot be listed counts as empty, so a test can ask before anything was
    // downloaded.
    auto entries = platform::ListFolder(kDownloadFolder);
    if (!entries) return names;
    for (const auto& entry : *entries) names.insert(entry.name);
    return names;
  }

  // Serves `name` as a component archive of the given entries in place of the product's one.
  void ReplaceArchive(const std::string& name,
                      const std::vector<impl::testing::ArchiveEntry>& entries) {
    std::string path = services_dir_ + "/files/" + name + ".7z";
    impl::testing::WriteArchive(path, entries);
    UpdateListEntry(name, path);
  }

  // Serves `bytes` as the archive of `name`, with their MD5 and size in the list.
  void ServeFile(const std::string& name, const std::string& bytes) {
    std::string path = services_dir_ + "/files/" + name + ".7z";
    // The stream closes with this statement; UpdateListEntry then measures the finished file.
    std::ofstream(path, std::ios::binary) << bytes;
    UpdateListEntry(name, path);
  }
  // Call it after the archive is in place: MD5 and size are taken from the file on disk, and
  // FileSize is dereferenced unchecked.
  void UpdateListEntry(const std::string& name, const std::string& host_path) {
    std::string windows = platform::ToWindowsPath(host_path);
    json config = ServicesConfig();
    json& component = ComponentNamed(config, name);
    component["md5"] = impl::FileMd5(windows);
    component["size"] = *platform::FileSize(windows);
    services_->WriteConfig(config);
  }

  // Serves the product's archive `name` again, or all of them when `name` is empty.
  void RestoreArchives(const std::string& name = "") {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(product_->path() + "/files")) {
      if (entry.path().extension() != ".7z") continue;
      if (!name.empty() && entry.path().stem() != name) continue;
      testing_support::CopyFileOver(entry.path(),
                                    services_dir_ + "/files/" + entry.path().filename().string());
    }
  }

  // The name must be in lower case, as it is compared with lname, and must be usable inside a
  // trigger name. The value is refused under every key, and a second call for the same name throws
  // because the trigger exists.
  void RefuseRegistryValue(const std::string& lower_name) {
    SQLite::Database db(root() + "/registry.db", SQLite::OPEN_READWRITE);
    db.exec("CREATE TRIGGER refuse_" + lower_name +
            " BEFORE INSERT ON reg_values WHEN NEW.lname = '" + lower_name +
            "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }

  static std::optional<std::string> Text(RegRoot root, const std::string& key, const char* name) {
    // The marker keeps an absent value apart from one that holds an empty string.
    std::string absent = "(absent)";
    std::string value = state::ReadRegString(root, key, name, absent);
    if (value == absent) return std::nullopt;
    return value;
  }
  static std::optional<uint64_t> Qword(RegRoot root, const std::string& key, const char* name) {
    return state::ReadRegQword(root, key, name);
  }

  inline static testing_support::TempDir* product_ = nullptr;
  std::string services_dir_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

}  // namespace impl::testing
