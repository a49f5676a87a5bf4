// Feeds arbitrary program output to the parsers of "dxdiag /t" reports and wmic answers: no input
// may crash them, the adapters found never outnumber the "Card name:" lines, a board maker's name
// keeps no line breaks or blanks, and the Hyper-V state is one of its three values. Seeds are in
// fuzz/corpus/env_probe_output/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "env/graphics_info.h"
#include "env/system_facts.h"
#include "env/virtualization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<env::DxdiagAdapter> adapters = env::ParseDxdiagAdapters(text);
  size_t cards = 0;
  for (size_t at = text.find("Card name:"); at != std::string_view::npos;
       at = text.find("Card name:", at + 1)) {
    ++cards;
  }
  if (adapters.size() > cards) __builtin_trap();
  env::MatchAdapters(text.substr(0, size / 2), text.substr(size / 2), adapters);

  int32_t state = env::HyperVStateOf(text);
  if (state < -1 || state > 1) __builtin_trap();
  std::string maker = env::BoardManufacturerOf(std::string(text));
  if (maker.find_first_of("\r\n ") != std::string::npos) __builtin_trap();
  return 0;
}
