// The registry on the Win32 registry APIs, always in the 64-bit view. Key paths are normalised as
// on the emulated machine (repeated and trailing backslashes dropped). Inside a test scope the
// process's predefined roots point at the scope's subtree (RegOverridePredefKey), so every caller
// in the process, the shell's protocol lookup too, sees the scope's keys only.
#include "platform/registry.h"

#include "platform/win32_util_win.h"

#include <algorithm>
#include <mutex>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace platform {
namespace {

using win32::Wide;

constexpr REGSAM kView = KEY_WOW64_64KEY;

bool InScope() { return !Machine().id.empty(); }  // also enters the scope on first use

HKEY RootKey(RegRoot root) {
  Machine();  // a process started in a test scope enters it before its first registry call
  switch (root) {
    case RegRoot::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::kCurrentUser:
      return HKEY_CURRENT_USER;
    // Wine does not let HKEY_CLASSES_ROOT be overridden: in a scope it is reached through the
    // (overridden) HKEY_LOCAL_MACHINE, which is what it shows.
    case RegRoot::kClassesRoot:
      return InScope() ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
  }
  return HKEY_LOCAL_MACHINE;
}

std::wstring KeyPath(RegRoot root, std::string_view key) {
  std::string out;
  if (root == RegRoot::kClassesRoot && InScope()) out = "SOFTWARE\\Classes\\";
  for (char c : key) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return Wide(out);
}

// The keys Windows never lets go: the roots and the hives below HKEY_LOCAL_MACHINE.
bool Undeletable(RegRoot root, std::string_view key) {
  std::wstring path = KeyPath(RegRoot::kLocalMachine, key);
  if (path.empty()) return true;
  if (root != RegRoot::kLocalMachine) return false;
  std::string name = AsciiUpper(win32::Narrow(path));
  return name == "SOFTWARE" || name == "SYSTEM" || name == "HARDWARE" || name == "SAM" ||
         name == "SECURITY";
}

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

uint32_t Done(LSTATUS status) {
  SetLastError(static_cast<uint32_t>(status));
  return static_cast<uint32_t>(status);
}

uint32_t OpenKey(RegRoot root, std::string_view key, REGSAM access, Key& out) {
  return Done(
      ::RegOpenKeyExW(RootKey(root), KeyPath(root, key).c_str(), 0, access | kView, out.out()));
}

}  // namespace

bool RegKeyExists(RegRoot root, std::string_view key) {
  Key k;
  return OpenKey(root, key, KEY_READ, k) == ERROR_SUCCESS;
}

uint32_t RegCreateKey(RegRoot root, std::string_view key) {
  Key k;
  return Done(::RegCreateKeyExW(RootKey(root), KeyPath(root, key).c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE | kView, nullptr, k.out(),
                                nullptr));
}

uint32_t RegSetValue(RegRoot root, std::string_view key, std::string_view name, RegType type,
                     std::span<const uint8_t> data) {
  Key k;
  if (uint32_t error = OpenKey(root, key, KEY_SET_VALUE, k)) return error;
  return Done(::RegSetValueExW(k.get(), Wide(name).c_str(), 0, static_cast<DWORD>(type),
                               data.data(), static_cast<DWORD>(data.size())));
}

std::optional<RegValue> RegGetValue(RegRoot root, std::string_view key, std::string_view name) {
  Key k;
  if (OpenKey(root, key, KEY_QUERY_VALUE, k)) return std::nullopt;
  std::wstring wide_name = Wide(name);
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status;
  RegValue value;
  // The value may grow between the size query and the read: ask again until it fits.
  do {
    status = ::RegQueryValueExW(k.get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    value.data.resize(size);
    status =
        ::RegQueryValueExW(k.get(), wide_name.c_str(), nullptr, &type, value.data.data(), &size);
  } while (status == ERROR_MORE_DATA);
  if (Done(status)) return std::nullopt;
  value.data.resize(size);
  value.type = static_cast<RegType>(type);
  return value;
}

uint32_t RegDeleteValue(RegRoot root, std::string_view key, std::string_view name) {
  Key k;
  if (uint32_t error = OpenKey(root, key, KEY_SET_VALUE, k)) return error;
  return Done(::RegDeleteValueW(k.get(), Wide(name).c_str()));
}

uint32_t RegDeleteKey(RegRoot root, std::string_view key) {
  if (Undeletable(root, key)) return Done(ERROR_ACCESS_DENIED);
  std::wstring path = KeyPath(root, key);
  Key k;
  if (uint32_t error = OpenKey(root, key, KEY_READ, k)) return error;
  DWORD subkeys = 0;
  if (uint32_t error =
          Done(::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr))) {
    return error;
  }
  if (subkeys > 0) return Done(ERROR_ACCESS_DENIED);
  return Done(::RegDeleteKeyExW(RootKey(root), path.c_str(), kView, 0));
}

uint32_t RegDeleteTree(RegRoot root, std::string_view key) {
  if (Undeletable(root, key)) return Done(ERROR_ACCESS_DENIED);
  std::wstring path = KeyPath(root, key);
  Key k;
  if (uint32_t error = OpenKey(root, key, KEY_ALL_ACCESS, k)) return error;
  if (uint32_t error = Done(::RegDeleteTreeW(k.get(), nullptr))) return error;
  return Done(::RegDeleteKeyExW(RootKey(root), path.c_str(), kView, 0));
}

std::optional<std::vector<std::string>> RegEnumSubkeys(RegRoot root, std::string_view key) {
  Key k;
  if (OpenKey(root, key, KEY_READ, k)) return std::nullopt;
  std::vector<std::string> names;
  wchar_t name[256];  // key names are at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(std::size(name));
    LSTATUS status = ::RegEnumKeyExW(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (Done(status)) return std::nullopt;
    names.push_back(win32::Narrow(std::wstring_view(name, size)));
  }
  Done(ERROR_SUCCESS);
  return names;
}

std::optional<std::vector<std::pair<std::string, RegValue>>> RegEnumValues(RegRoot root,
                                                                           std::string_view key) {
  Key k;
  if (OpenKey(root, key, KEY_READ, k)) return std::nullopt;
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (Done(::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &max_name, &max_data, nullptr, nullptr))) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, RegValue>> values;
  std::wstring name(max_name + 1, L'\0');
  std::vector<uint8_t> data(max_data);
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LSTATUS status = ::RegEnumValueW(k.get(), i, name.data(), &name_size, nullptr, &type,
                                     data.data(), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {  // a value grew meanwhile: make room and read it again
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      --i;
      continue;
    }
    if (Done(status)) return std::nullopt;
    RegValue value;
    value.type = static_cast<RegType>(type);
    value.data.assign(data.begin(), data.begin() + data_size);
    values.emplace_back(win32::Narrow(std::wstring_view(name.data(), name_size)), std::move(value));
  }
  Done(ERROR_SUCCESS);
  return values;
}

namespace win32 {
namespace {

// Copies a key of the real HKEY_LOCAL_MACHINE into a scope's machine root, under the same path.
void CopyMachineKey(HKEY scope_machine, const wchar_t* path) {
  HKEY from = nullptr, to = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | kView, &from) != ERROR_SUCCESS)
    return;
  if (::RegCreateKeyExW(scope_machine, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | kView, nullptr, &to, nullptr) == ERROR_SUCCESS) {
    ::RegCopyTreeW(from, nullptr, to);
    ::RegCloseKey(to);
  }
  ::RegCloseKey(from);
}

}  // namespace

std::wstring RegistryScopeKey(const std::string& scope_id) {
  return L"Software\\Zenvora Test Scopes\\" + Wide(scope_id);
}

void UseRegistryScope(const std::string& scope_id) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Back to the real roots first: the scope's keys live under the real HKEY_CURRENT_USER.
  ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  if (scope_id.empty()) return;
  std::wstring base = RegistryScopeKey(scope_id);
  auto create = [](const std::wstring& path) {
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | kView, nullptr, &key, nullptr);
    return key;
  };
  HKEY machine = create(base + L"\\HKLM");
  HKEY user = create(base + L"\\HKCU");
  HKEY classes = create(base + L"\\HKLM\\SOFTWARE\\Classes");
  // The system's cryptographic providers, as every Windows machine has them: the CryptoAPI finds
  // them under HKEY_LOCAL_MACHINE.
  if (machine) CopyMachineKey(machine, L"SOFTWARE\\Microsoft\\Cryptography\\Defaults");
  if (machine) ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
  if (user) ::RegOverridePredefKey(HKEY_CURRENT_USER, user);
  if (classes) ::RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
  for (HKEY key : {machine, user, classes}) {
    if (key) ::RegCloseKey(key);  // the override holds its own copy
  }
}

}  // namespace win32
}  // namespace platform
