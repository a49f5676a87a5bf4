// The fixture child on Windows: copied under its Windows name, reports read as on Linux.
#include "child_process.h"

#include "platform/win32_util_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "support/machine_fixture.h"

namespace testing_support {
namespace {

template <typename Done>
bool Poll(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string WindowsForm(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path.rfind("\\", 0) == 0 ? "Z:" + path : path;
}

}  // namespace

void InstallChild(const std::string& windows_path) {
  InstallBuiltFile(FIXTURE_CHILD, windows_path);
}

void InstallBuiltFile(const std::string& built_file, const std::string& windows_path) {
  ASSERT_TRUE(platform::CreateDirectories(platform::ParentPath(windows_path))) << windows_path;
  ASSERT_TRUE(platform::CopyFile(WindowsForm(built_file), windows_path, true))
      << windows_path << ": " << platform::LastError();
}

ChildReport::ChildReport(const std::string& folder) {
  static std::atomic<int> counter{0};
  path_ = folder + "\\report-" + std::to_string(counter++) + ".json";
}

void ChildReport::Use() const { _putenv_s("FIXTURE_REPORT", path_.c_str()); }

// The report is renamed into place whole; a reader that still meets a file it cannot parse (the
// rename not yet visible to a second open under Wine) reads it again until the deadline.
std::optional<nlohmann::json> ChildReport::Wait() const {
  std::optional<nlohmann::json> report;
  std::string error;
  Poll([&] {
    if (!platform::PathExists(path_)) return false;
    try {
      std::ifstream in(std::filesystem::path(platform::win32::Wide(path_)));
      report = nlohmann::json::parse(in);
      return true;
    } catch (const nlohmann::json::exception& e) {
      error = e.what();
      return false;
    }
  });
  if (!report && !error.empty()) ADD_FAILURE() << error;
  return report;
}

bool WaitUntilGone(pid_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return true;
  DWORD r = ::WaitForSingleObject(process, 10000);
  ::CloseHandle(process);
  return r == WAIT_OBJECT_0;
}

}  // namespace testing_support
