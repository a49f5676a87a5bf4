#include <dlfcn.h>

#include <utility>

#include "platform/library.h"
#include "platform/machine.h"

namespace platform {

std::optional<LoadedLibrary> LoadedLibrary::Load(std::string_view windows_path) {
  std::optional<std::string> host = ToHostPath(windows_path);
  if (!host) return std::nullopt;
  // RTLD_LOCAL: a library's exports must not answer another library's lookups.
  void* handle = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  return LoadedLibrary(handle);
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace platform
