/*
 * Keeps one process-wide table from type and id to byte spans: registrar constructors fill it,
 * FindResource looks entries up, and both hold the table's mutex while they do.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, std::span<const uint8_t>> entries;
};

// Function-local so that registrars in any translation unit find it constructed.
Table& Resources() {
  static Table table;
  return table;
}

}  // namespace

ResourceRegistrar::ResourceRegistrar(const char* type, int id, const unsigned char* data, size_t size) {
  Table& t = Resources();
  std::lock_guard lock(t.mutex);
  // Only the span is stored, so the bytes must outlive its use. Registering the same type and id
  // again replaces the earlier span.
  t.entries[{type, id}] = std::span<const uint8_t>(data, size);
}

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id) {
  Table& t = Resources();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find({std::string(type), id});
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
