/*
 * Maps an OEM kind to a bit and ORs it into a machine-wide registry value, with an atomic flag in
 * the shared object deciding which call acts.
 */
#include "state/oem_counter.h"

#include <utility>

#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace state {

OemCounter& OemCounter::Get() {
  static OemCounter counter;
  return counter;
}

uint64_t OemCounter::KindBit(std::string_view kind) {
  constexpr std::pair<std::string_view, uint64_t> kKinds[] = {
      {"crv", 1}, {"tovi", 2}, {"marl", 4}, {"rezoda", 8}};
  for (const auto& [name, bit] : kKinds) {
    if (name == kind) return bit;
  }
  return 0;
}

void OemCounter::Mark(std::string_view kind) {
  // An unknown kind uses up the single turn too.
  if (marked_.exchange(true)) return;
  uint64_t bit = KindBit(kind);
  if (bit == 0) return;
  const std::string& key = ProductPaths::Get().ProductKey();
  uint64_t current = ReadRegQword(RegRoot::kLocalMachine, key, "OemCounter").value_or(0);
  // With 5 stored, "tovi" writes 7, while "marl" is already included and writes nothing.
  if ((current | bit) != current)
    WriteRegQword(RegRoot::kLocalMachine, key, "OemCounter", current | bit);
}

}  // namespace state
