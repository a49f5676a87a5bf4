// UTF-8 <-> UTF-16 at the Win32 edge, and the kernel names of a test scope's named objects.
#include "platform/win32_util_win.h"

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {
namespace win32 {

// The first call measures and the second fills. Empty input returns early because the API treats a
// length of 0 as an error. The explicit length keeps a terminator out of the result: the two bytes
// of "é" give one unit.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
  std::string out(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string ScopeId() { return Machine().id; }

// The prefix is matched without regard to case and written back in its standard form: "global\Foo"
// in scope "t1" becomes "Global\zenvora-scope-t1-Foo", and a bare "Foo" outside a scope becomes
// "Local\Foo".
std::wstring KernelObjectName(std::string_view name) {
  std::string_view ns = "Local\\";
  if (name.size() >= 7 && EqualsNoCase(name.substr(0, 7), "Global\\")) {
    ns = "Global\\";
    name.remove_prefix(7);
  } else if (name.size() >= 6 && EqualsNoCase(name.substr(0, 6), "Local\\")) {
    name.remove_prefix(6);
  }
  // Tested after the prefix is removed, so "Global\" alone also gives an empty result.
  if (name.empty()) return {};
  std::string scope = ScopeId();
  std::string full(ns);
  if (!scope.empty()) full += "zenvora-scope-" + scope + "-";
  full += name;
  return Wide(full);
}

}  // namespace win32
}  // namespace platform
