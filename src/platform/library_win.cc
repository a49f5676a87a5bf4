// Windows refuses to overwrite a loaded DLL, so the module is loaded from its file as it is (the
// Linux backend loads a private copy to get the same protection).
#include <utility>

#include "platform/library.h"
#include "platform/win32_util_win.h"

namespace platform {

std::optional<LoadedLibrary> LoadedLibrary::Load(std::string_view windows_path) {
  // No error box for a missing or broken file: the caller sees an empty result.
  UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module =
      ::LoadLibraryExW(win32::Wide(windows_path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ::SetErrorMode(previous);
  if (!module) return std::nullopt;
  return LoadedLibrary(module);
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

}  // namespace platform
