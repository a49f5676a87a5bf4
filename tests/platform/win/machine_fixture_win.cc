// The fresh machine of a test on Windows is a test scope: a temporary folder the test owns (the
// "root"), a registry subtree that this process's predefined roots point at, and a prefix for
// named objects. ZENVORA_MACHINE_ROOT names the folder, so the test's children join the scope.
// What a test puts on the real C: drive beside the known folders is removed after it.
#include "support/machine_fixture.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/win32_util_win.h"
#include "test_backend.h"

namespace testing_support {
namespace {

std::set<std::string> DriveCEntries() {
  std::set<std::string> names;
  for (const auto& e : platform::ListFolder("C:\\").value_or(std::vector<platform::FolderEntry>{}))
    names.insert(e.name);
  return names;
}

std::set<std::string> g_drive_c_before;

}  // namespace

TempDir::TempDir() {
  static int counter = 0;
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, temp);
  path_ = platform::win32::Narrow(temp) + "zenvora-test-" +
          std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
          std::to_string(::GetTickCount64());
  if (!::CreateDirectoryW(platform::win32::Wide(path_).c_str(), nullptr)) {
    ADD_FAILURE() << "CreateDirectoryW failed: " << ::GetLastError();
  }
}

TempDir::~TempDir() { platform::RemoveTree(path_); }

void MachineTest::SetUp() {
  g_drive_c_before = DriveCEntries();
  dir_ = std::make_unique<TempDir>();
  _putenv_s("ZENVORA_MACHINE_ROOT", dir_->path().c_str());
  platform::UseMachineRoot(dir_->path());
}

void MachineTest::TearDown() {
  _putenv_s("ZENVORA_MACHINE_ROOT", "");
  platform::UseMachineRoot("");
  // Every scope of this process goes, also those a test switched to on the way.
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Zenvora Test Scopes");
  ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Zenvora Test Scopes");
  for (const std::string& name : DriveCEntries()) {
    if (!g_drive_c_before.count(name)) platform::RemoveTree("C:\\" + name);
  }
  dir_.reset();
}

void MachineTest::UseMachineJson(const std::string& machine_json) {
  std::ofstream(std::filesystem::path(platform::win32::Wide(root() + "\\machine.json")))
      << machine_json;
  platform::UseMachineRoot(root());
}

std::string MachineTest::Host(const std::string& windows_path) const {
  auto host = platform::ToHostPath(windows_path);
  EXPECT_TRUE(host.has_value()) << windows_path;
  return host.value_or("");
}

// The build folder in its Windows form: the host's "/" is Wine's Z: drive.
bool RunningOnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string BuildDir() {
  std::string path = ZENVORA_BUILD_DIR;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path.rfind("\\", 0) == 0 ? "Z:" + path : path;
}

}  // namespace testing_support
