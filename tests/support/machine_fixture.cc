#include "support/machine_fixture.h"

#include "platform/ui/toolkit_leaks.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/machine.h"
#include "tasks/background_tasks.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zenvora-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void MachineTest::SetUp() {
  dir_ = std::make_unique<TempDir>();
  setenv("ZENVORA_MACHINE_ROOT", dir_->path().c_str(), 1);
  platform::UseMachineRoot(dir_->path());
  // Installers started by tests run silently unless a test gives them a display of its own.
  unsetenv("DISPLAY");
}

void MachineTest::TearDown() {
  // A background task the test started (a diagnosis package, a window's fetch) reads the machine
  // and the process's statics: it ends before they go.
  EXPECT_TRUE(tool::WaitForTrackedTasks(std::chrono::seconds(60))) << "a background task ran on";
  platform::RemoveMachineSharedObjects();
  unsetenv("ZENVORA_MACHINE_ROOT");
  dir_.reset();
}

void MachineTest::UseMachineJson(const std::string& machine_json) {
  std::ofstream(fs::path(root()) / "machine.json") << machine_json;
  platform::UseMachineRoot(root());
}

std::string MachineTest::Host(const std::string& windows_path) const {
  auto host = platform::ToHostPath(windows_path);
  EXPECT_TRUE(host.has_value()) << windows_path;
  return host.value_or("");
}

std::string BuildDir() { return ZENVORA_BUILD_DIR; }

}  // namespace testing_support

// Test programs that draw windows (on a display or offscreen) carry the toolkit's lifetime caches.
extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }
extern "C" const char* __tsan_default_suppressions() { return platform::ui::kToolkitRaces; }
