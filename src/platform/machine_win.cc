// The machine on Windows is the real one: drives, user and version come from the system, and
// Windows paths need no mapping. A test scope stands in for a fresh machine root: a folder the
// test owns (the "root"), a registry subtree under HKEY_CURRENT_USER that the predefined roots of
// this process point at, and a prefix for named objects. ZENVORA_MACHINE_ROOT names the scope's
// folder, so child processes started by a test join the same scope.
#include "platform/machine.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/machine_load.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "platform/win32_util_win.h"
#include "platform/win_path.h"

using nlohmann::json;

namespace platform {
namespace {

DriveType FromWin32DriveType(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE:
      return DriveType::kRemovable;
    case DRIVE_REMOTE:
      return DriveType::kRemote;
    case DRIVE_CDROM:
      return DriveType::kCdRom;
    default:
      return DriveType::kFixed;
  }
}

std::vector<DriveInfo> SystemDrives() {
  std::vector<DriveInfo> drives;
  wchar_t buffer[512];
  DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (n == 0 || n > std::size(buffer)) return drives;
  for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1) {
    DriveInfo d;
    d.letter = static_cast<char>(towupper(p[0]));
    d.host_folder = std::string(1, d.letter) + ":\\";
    d.type = FromWin32DriveType(::GetDriveTypeW(p));
    wchar_t fs_name[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (::GetVolumeInformationW(p, nullptr, 0, nullptr, nullptr, &flags, fs_name,
                                static_cast<DWORD>(std::size(fs_name)))) {
      d.file_system = win32::Narrow(fs_name);
      d.read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
    }
    drives.push_back(d);
  }
  return drives;
}

std::string UserName() {
  wchar_t name[257];
  DWORD size = static_cast<DWORD>(std::size(name));
  return ::GetUserNameW(name, &size) ? win32::Narrow(name) : std::string("User");
}

std::string LocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  return ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) ? win32::Narrow(name)
                                                                  : std::string();
}

// Facts a test fixes are read from the scope's machine.json, as on the emulated machine.
json ScopeFacts(const std::string& root) {
  if (root.empty()) return json::object();
  std::ifstream in(std::filesystem::path(win32::Wide(JoinPath(root, "machine.json"))));
  if (!in) return json::object();
  try {
    json j = json::parse(in);
    if (j.is_object() && j.contains("facts") && j["facts"].is_object()) return j["facts"];
  } catch (const json::exception& e) {
    std::cerr << "machine.json unreadable, no facts used: " << e.what() << "\n";
  }
  return json::object();
}

std::string FullWindowsPath(std::string_view path) {
  std::wstring wide = win32::Wide(path);
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::string(path);
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return win32::Narrow(out);
}

}  // namespace

std::shared_ptr<const MachineInfo> internal::LoadMachine(const std::string& scope_root) {
  auto m = std::make_shared<MachineInfo>();
  if (!scope_root.empty()) {
    m->root = FullWindowsPath(scope_root);
    if (m->root.size() > 3 && m->root.back() == '\\') m->root.pop_back();
    ::CreateDirectoryW(win32::Wide(m->root).c_str(), nullptr);
    m->id = internal::HashHex(AsciiLower(m->root));
  }
  m->user_name = UserName();
  NtVersion v = NtVersionNumbers();
  m->version_major = v.major;
  m->version_minor = v.minor;
  m->version_build = v.build;
  m->ansi_code_page = ::GetACP();
  m->locale = LocaleName();
  m->facts = ScopeFacts(m->root);
  m->drives = SystemDrives();
  win32::UseRegistryScope(m->id);
  return m;
}

std::string DefaultMachineRoot() {
  wchar_t buffer[32768];
  DWORD n = ::GetEnvironmentVariableW(L"ZENVORA_MACHINE_ROOT", buffer,
                                      static_cast<DWORD>(std::size(buffer)));
  return n > 0 && n < std::size(buffer) ? win32::Narrow(std::wstring_view(buffer, n))
                                        : std::string();
}

std::optional<std::string> ToHostPath(std::string_view windows_path) {
  std::string full = FullWindowsPath(windows_path);
  auto letter = DriveLetter(full);
  if (letter && !Machine().FindDrive(*letter)) return std::nullopt;
  return full;
}

std::string ToWindowsPath(std::string_view host_path) { return FullWindowsPath(host_path); }

std::string CurrentDirectory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring out(n, L'\0');
  n = ::GetCurrentDirectoryW(n, out.data());
  out.resize(n);
  return win32::Narrow(out);
}

// Kernel objects go with their last handle: nothing outlives the processes that used it.
void RemoveMachineSharedObjects() {}

}  // namespace platform
