// GUIDs from CoCreateGuid; the version from ntdll's RtlGetNtVersionNumbers, which, unlike
// GetVersionEx, is not shaped by the program's compatibility manifest.
#include "platform/system_info.h"

#include <objbase.h>
#include <windows.h>

#include <cstring>

namespace platform {

Guid NewGuid() {
  GUID native;
  if (FAILED(::CoCreateGuid(&native))) return Guid{};
  Guid g;
  g.data1 = native.Data1;
  g.data2 = native.Data2;
  g.data3 = native.Data3;
  std::memcpy(g.data4, native.Data4, sizeof g.data4);
  return g;
}

NtVersion NtVersionNumbers() {
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  NtVersion v;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<Fn>(
                        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")))
                  : nullptr;
  if (!fn) return v;
  DWORD major = 0, minor = 0, build = 0;
  fn(&major, &minor, &build);
  v.major = major;
  v.minor = minor;
  v.build = build & 0x0FFFFFFF;  // the top bits flag a checked or free build
  return v;
}

}  // namespace platform
