// The tagged decoder on arbitrary bytes: every read either succeeds or fails with a text, never
// reading outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velmark/tag_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  velmark::TagReader reader(input);
  int64_t number = 0, count = 0;
  std::string text;
  velmark::TextMap map;
  reader.ReadInt(number, 0, false, 4);
  reader.ReadText(text, 1, false);
  reader.ReadTextMap(map, 2, false);
  reader.ReadBytesMap(map, 3, false);
  reader.ReadBytes(text, 4, false);
  if (reader.BeginList(count, 5, false) && !reader.absent()) {
    for (int64_t i = 0; i < count && i < 64; ++i) {
      if (!reader.BeginStruct(0, true) || !reader.EndStruct()) break;
    }
  }
  reader.ReadInt(number, 200, false, 8);
  return 0;
}
