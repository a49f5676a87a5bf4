// Private-profile files through the system's own reader and writer (GetPrivateProfileStringW and
// friends). The handle form of the writer stays the shared text rewrite: Windows has none.
#include <string>

#include "platform/private_profile.h"
#include "platform/win32_util_win.h"

namespace platform {

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, std::string_view path,
                                    size_t max_chars) {
  // The system's size includes the terminating zero, hence one more than max_chars: the usual 259
  // becomes a buffer of 260.
  std::wstring buffer(max_chars + 1, L'\0');
  // c_str() is never null, so an empty section or key is looked up as a name and does not trigger
  // the listing that a null one asks for.
  DWORD n = ::GetPrivateProfileStringW(
      win32::Wide(section).c_str(), win32::Wide(key).c_str(), win32::Wide(default_value).c_str(),
      buffer.data(), static_cast<DWORD>(buffer.size()), win32::Wide(path).c_str());
  // n leaves out the terminating zero, so this drops it together with the unused tail.
  buffer.resize(n);
  return win32::Narrow(buffer);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         std::string_view path) {
  // The system returns an unsigned number; the cast restores the sign, so a default of -1 comes
  // back as -1.
  return static_cast<int>(::GetPrivateProfileIntW(win32::Wide(section).c_str(),
                                                  win32::Wide(key).c_str(), default_value,
                                                  win32::Wide(path).c_str()));
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view path) {
  // Give a full path: the system looks for a bare file name in the Windows folder, not in the
  // current one.
  return ::WritePrivateProfileStringW(win32::Wide(section).c_str(), win32::Wide(key).c_str(),
                                      win32::Wide(value).c_str(), win32::Wide(path).c_str()) != 0;
}

}  // namespace platform
