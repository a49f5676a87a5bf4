// Resources of the running executable (compiled into it by windres), found by type and id.
#include "platform/resources.h"

#include "platform/win32_util_win.h"

namespace platform {

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id) {
  std::wstring wide_type = win32::Wide(type);
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), wide_type.c_str());
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  // Module resources stay mapped for the life of the process.
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data),
                                  ::SizeofResource(nullptr, found));
}

// The executable's resources replace the registrar table of other builds.
ResourceRegistrar::ResourceRegistrar(const char*, int, const unsigned char*, size_t) {}

}  // namespace platform
