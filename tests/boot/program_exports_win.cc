// The program is mapped without running it (DONT_RESOLVE_DLL_REFERENCES) and its export directory
// read from the image; each name must also resolve through GetProcAddress.
#include <windows.h>

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32_util_win.h"
#include "program_exports.h"

namespace boot_test {
namespace {

std::string Demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && text ? text : name;
  std::free(text);
  return result;
}

}  // namespace

std::set<std::string> ExportedNames(const std::string& program) {
  std::set<std::string> names;
  HMODULE module = ::LoadLibraryExW(platform::win32::Wide(program).c_str(), nullptr,
                                    DONT_RESOLVE_DLL_REFERENCES);
  EXPECT_NE(module, nullptr) << program << ": " << ::GetLastError();
  if (!module) return names;
  auto base = reinterpret_cast<const BYTE*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress != 0 && entry.Size != 0) {
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    auto name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
      const char* name = reinterpret_cast<const char*>(base + name_rvas[i]);
      EXPECT_NE(::GetProcAddress(module, name), nullptr) << name;
      names.insert(MemberName(Demangled(name)));
    }
  }
  ::FreeLibrary(module);
  return names;
}

}  // namespace boot_test
