/*
 * Adds type and size checks to registry reads, key creation to writes, and a recursive delete.
 * Both reads treat a value of the wrong type as if it were absent, so callers need no type test of
 * their own.
 */
#include "state/registry_settings.h"

#include <vector>

#include "platform/win_error.h"
#include "state/product_paths.h"

namespace state {
namespace {

// Writes first and creates the key only on "not found", then tries once more. Any other error
// fails at once and creates nothing.
bool SetCreatingKey(RegRoot root, std::string_view key, std::string_view name,
                    platform::RegType type, const std::vector<uint8_t>& data) {
  uint32_t error = platform::RegSetValue(root, key, name, type, data);
  if (error == platform::kErrorFileNotFound) {
    if (platform::RegCreateKey(root, key) != 0) return false;
    error = platform::RegSetValue(root, key, name, type, data);
  }
  return error == 0;
}

}  // namespace

std::string ReadRegString(RegRoot root, std::string_view key, std::string_view name,
                          std::string_view fallback) {
  auto value = platform::RegGetValue(root, key, name);
  // Registry strings are UTF-16, so fewer than 2 bytes cannot hold even one character or
  // terminator.
  if (!value || value->data.size() < 2 ||
      (value->type != platform::RegType::kSz && value->type != platform::RegType::kExpandSz)) {
    return std::string(fallback);
  }
  return platform::RegSzText(value->data);
}

std::optional<uint64_t> ReadRegQword(RegRoot root, std::string_view key, std::string_view name) {
  auto value = platform::RegGetValue(root, key, name);
  if (!value || value->type != platform::RegType::kQword || value->data.size() != 8) {
    return std::nullopt;
  }
  uint64_t result = 0;
  // The bytes are little-endian, so the loop starts at the top one: 01 02 followed by six zeros
  // gives 0x0201.
  for (int i = 7; i >= 0; --i) result = (result << 8) | value->data[i];
  return result;
}

bool WriteRegString(RegRoot root, std::string_view key, std::string_view name,
                    std::string_view text) {
  return SetCreatingKey(root, key, name, platform::RegType::kSz, platform::RegSzData(text));
}

bool WriteRegQword(RegRoot root, std::string_view key, std::string_view name, uint64_t value) {
  return SetCreatingKey(root, key, name, platform::RegType::kQword, platform::RegQwordData(value));
}

bool DeleteRegTree(RegRoot root, std::string_view key) {
  // Lists the subkeys afresh each round because the previous round deleted one. Children go before
  // the parent, and a failure partway leaves the earlier deletions in place.
  for (;;) {
    auto subkeys = platform::RegEnumSubkeys(root, key);
    if (!subkeys) return false;
    if (subkeys->empty()) break;
    // A subkey that cannot go would otherwise be retried for ever.
    if (!DeleteRegTree(root, std::string(key) + "\\" + subkeys->front())) return false;
  }
  return platform::RegDeleteKey(root, key) == 0;
}

void RemoveProductKeys() {
  const std::string& key = ProductPaths::Get().ProductKey();
  // Results are ignored so that the user's key is still tried when the machine's cannot be
  // deleted.
  DeleteRegTree(RegRoot::kLocalMachine, key);
  DeleteRegTree(RegRoot::kCurrentUser, key);
}

}  // namespace state
