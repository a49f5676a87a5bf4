/*
 * Installs built programs under Windows names in a test's machine and waits for what they do.
 * Reports and process ends are both watched by polling with a shared ten-second limit. A test
 * calls Use() before it starts the child, because the report path travels through the inherited
 * environment.
 */
#include "child_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/machine.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// The condition is tested before the clock, so it is checked at least once, and a false result
// means that it still failed after the limit.
template <typename Done>
bool Poll(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A zombie still has /proc/<pid>; its state letter is 'Z'.
bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain one, so the last one is searched
  // for. The state letter follows two characters later. For a process that is gone the file cannot
  // be read and the text is empty.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size();
}

}  // namespace

void InstallChild(const std::string& windows_path) {
  InstallBuiltFile(FIXTURE_CHILD, windows_path);
}

void InstallBuiltFile(const std::string& built_file, const std::string& windows_path) {
  auto host = platform::ToHostPath(windows_path);
  // A failed assertion returns from this function but does not stop the calling test.
  ASSERT_TRUE(host) << windows_path;
  std::error_code ec;
  fs::create_directories(fs::path(*host).parent_path(), ec);
  ASSERT_TRUE(fs::copy_file(built_file, *host, fs::copy_options::overwrite_existing, ec))
      << ec.message();
  ::chmod(host->c_str(), 0755);
}

ChildReport::ChildReport(const std::string& folder) {
  // Shared by all reports in this process, so two reports in one folder get different names.
  static std::atomic<int> counter{0};
  path_ = folder + "/report-" + std::to_string(counter++) + ".json";
}

// Replaces an earlier value, so children started from now on write to this report.
void ChildReport::Use() const { ::setenv("FIXTURE_REPORT", path_.c_str(), 1); }

std::optional<nlohmann::json> ChildReport::Wait() const {
  if (!Poll([&] { return fs::exists(path_); })) return std::nullopt;
  try {
    std::ifstream in(path_);
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << e.what();
    return std::nullopt;
  }
}

bool WaitUntilGone(pid_t pid) {
  return Poll([&] { return !Running(pid); });
}

}  // namespace testing_support
