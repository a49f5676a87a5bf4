// Resources packed into the executable at build time (cmake: zenvora_add_resource), found by type
// and integer id as FindResource / LoadResource would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// The resource's bytes, mapped for the life of the process; nothing when there is none.
std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id);

// Registers a packed resource during static initialisation (used by generated code).
class ResourceRegistrar {
 public:
  ResourceRegistrar(const char* type, int id, const unsigned char* data, size_t size);
};

}  // namespace platform
