// The OEM marker bits in "OemCounter" (HKLM, product key): one bit per OEM kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace state {

class OemCounter {
 public:
  static OemCounter& Get();
  // ORs the kind's bit into the registry value; only the first call in a process does anything.
  void Mark(std::string_view kind);
  // The bit of a kind name ("crv" 1, "tovi" 2, "marl" 4, "rezoda" 8), 0 for others.
  static uint64_t KindBit(std::string_view kind);
  void ResetForTesting() { marked_ = false; }

 private:
  std::atomic<bool> marked_{false};
};

}  // namespace state
