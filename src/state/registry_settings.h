// The registry primitives the installer reads and writes its settings with. They open and close
// their own handles, so any thread may call them; failures come back as false, the default or
// nothing, never as an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace state {

using platform::RegRoot;

// A REG_SZ or REG_EXPAND_SZ value of at least 2 bytes; otherwise `fallback`.
std::string ReadRegString(RegRoot root, std::string_view key, std::string_view name,
                          std::string_view fallback);
// A REG_QWORD value; nothing for any other type or a missing value.
std::optional<uint64_t> ReadRegQword(RegRoot root, std::string_view key, std::string_view name);
// Write a REG_SZ (with its terminating zero) / REG_QWORD, creating the key when it is missing.
bool WriteRegString(RegRoot root, std::string_view key, std::string_view name,
                    std::string_view text);
bool WriteRegQword(RegRoot root, std::string_view key, std::string_view name, uint64_t value);
// Deletes the key with every subkey below it.
bool DeleteRegTree(RegRoot root, std::string_view key);
// Deletes the product's key machine-wide and for the user: what a failed install leaves.
void RemoveProductKeys();

}  // namespace state
