// Libraries loaded at run time by their Windows path (LoadLibraryW / GetProcAddress / FreeLibrary).
// On this host a "DLL" is a shared object under the Windows name.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

class LoadedLibrary {
 public:
  // Nothing when the path does not map or the file cannot be loaded.
  static std::optional<LoadedLibrary> Load(std::string_view windows_path);
  LoadedLibrary(LoadedLibrary&& other) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  // The exported function or object; nullptr when missing.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
