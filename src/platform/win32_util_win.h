// Small helpers shared by the Win32 implementation files: UTF-8 <-> UTF-16 at the API edge, an
// owned kernel handle, and the names of named objects inside a test scope.
#pragma once

#include <windows.h>

// The platform's own functions share names with these macros of the Windows headers; the Win32
// files call the W functions by their full names.
#undef DeleteFile
#undef CopyFile
#undef GetFileAttributes
#undef FindResource
#undef RegCreateKey
#undef RegSetValue
#undef RegGetValue
#undef RegDeleteValue
#undef RegDeleteKey
#undef RegDeleteTree
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef WritePrivateProfileString

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A kernel handle closed by the destructor. Both null and INVALID_HANDLE_VALUE count as empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The kernel object name of `name` ("Global\x", "Local\x" or a bare, local, name). On the real
// machine that is the name itself; inside a test scope the name part is prefixed with the scope's
// id, so two scopes never see each other's objects. Empty when the name part is empty.
std::wstring KernelObjectName(std::string_view name);

// The id of the active test scope, empty on the real machine.
std::string ScopeId();

}  // namespace platform::win32

namespace platform::win32 {

// Points this process's HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT at the
// registry subtree of a test scope (RegOverridePredefKey), or back at the real roots when
// `scope_id` is empty.
void UseRegistryScope(const std::string& scope_id);
// The key under HKEY_CURRENT_USER that holds a scope's subtree.
std::wstring RegistryScopeKey(const std::string& scope_id);

}  // namespace platform::win32
