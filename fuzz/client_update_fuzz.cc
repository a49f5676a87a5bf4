// Feeds arbitrary service answers to the component-list reader and its stored form: no input may
// crash it, and whatever it accepts must survive the stored form's round trip unchanged. Seeds and
// known bad inputs are in fuzz/corpus/client_update/ (the unit tests run them too).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "requests/client_update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  std::string log_message;
  auto info = data::ParseClientUpdateAnswer(answer, log_message);
  if (info) {
    auto again = data::ParseStoredClientUpdateInfo(data::StoredClientUpdateInfo(*info));
    if (!again || !(*again == *info)) __builtin_trap();
  }
  data::ParseStoredClientUpdateInfo(answer);
  return 0;
}
