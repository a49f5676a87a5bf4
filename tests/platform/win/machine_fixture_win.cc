// The fresh machine of a test on Windows is a test scope: a temporary folder the test owns (the
// "root"), a registry subtree that this process's predefined roots point at, and a prefix for
// named objects. ZENVORA_MACHINE_ROOT names the folder, so the test's children join the scope.
// What a test puts on the real C: drive or into the known folders (beside what was there) is
// removed after it; a file the process cannot let go of yet (a loaded library) is set aside in the
// temporary folder and removed by a later test.
#include "support/machine_fixture.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/win32_util_win.h"
#include "test_backend.h"

namespace testing_support {
namespace {

// The folders whose entries a test may add to: C: and the known folders products write into.
// Their entries are full paths, so that one set holds them all.
std::vector<std::string> WatchedFolders() {
  using platform::KnownFolder;
  std::vector<std::string> folders = {"C:"};
  for (KnownFolder f :
       {KnownFolder::kProgramFiles, KnownFolder::kProgramData, KnownFolder::kRoamingAppData,
        KnownFolder::kLocalAppData, KnownFolder::kDesktop, KnownFolder::kPrograms,
        KnownFolder::kCommonDesktop, KnownFolder::kCommonPrograms})
    folders.push_back(platform::KnownFolderPath(f));
  std::string temp = platform::TempPath();
  if (!temp.empty() && temp.back() == '\\') temp.pop_back();
  folders.push_back(temp);
  return folders;
}

std::set<std::string> WatchedEntries() {
  std::set<std::string> paths;
  for (const std::string& folder : WatchedFolders()) {
    for (const auto& e :
         platform::ListFolder(folder + "\\").value_or(std::vector<platform::FolderEntry>{}))
      paths.insert(folder + "\\" + e.name);
  }
  return paths;
}

std::set<std::string> g_entries_before;

// Where files go that cannot be removed yet: a library this process keeps loaded, which Windows
// refuses to delete but lets be renamed. Emptied by the next test, once that process has ended.
std::string SetAsideFolder() {
  std::string temp = platform::TempPath();
  if (!temp.empty() && temp.back() != '\\') temp += '\\';
  return temp + "zenvora-test-set-aside";
}

// Moves the files left under `path` into the set-aside folder, then removes the rest.
void SetAside(const std::string& path) {
  namespace fs = std::filesystem;
  static int counter = 0;
  std::vector<fs::path> files;
  std::error_code error;
  fs::path top(platform::win32::Wide(path));
  if (fs::is_regular_file(top, error)) files.push_back(top);
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  std::wstring folder = platform::win32::Wide(SetAsideFolder());
  ::CreateDirectoryW(folder.c_str(), nullptr);
  for (const fs::path& file : files) {
    std::wstring target = folder + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(++counter) + L"-" + file.filename().wstring();
    ::MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  platform::RemoveTree(path);
}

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
  platform::RemoveTree(SetAsideFolder());  // what this process still holds stays
  ::CreateDirectoryW(platform::win32::Wide(SetAsideFolder()).c_str(), nullptr);
  g_entries_before = WatchedEntries();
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
  for (const std::string& path : WatchedEntries()) {
    if (g_entries_before.count(path)) continue;
    platform::RemoveTree(path);
    if (platform::PathExists(path)) SetAside(path);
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
