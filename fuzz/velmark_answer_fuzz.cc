// The decoder of the collection service's answers on arbitrary bytes, under a fixed transport key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velmark/request_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velmark::TransportKey key{"0123456789ABCDEF", ""};
  velmark::DecodeAnswer(std::string_view(reinterpret_cast<const char*>(data), size), key);
  return 0;
}
