// Feeds arbitrary installer-file endings to the trailer reader and the install JSON reader: no
// input may crash them, read outside the file or allocate more than the file holds. Seeds and known
// bad inputs are in fuzz/corpus/install_config/ (the unit tests run them too).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "global_config/install_json.h"
#include "global_config/install_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  param::EmbeddedBlock block = param::ReadEmbeddedBlock(file);
  if (block.status == param::BlockStatus::kOk && block.bytes.size() > size) __builtin_trap();

  // The JSON reader gets the block when there is one, else the whole input, so both paths are
  // explored from the same corpus.
  param::InstallJson json;
  std::string error;
  param::ParseInstallJson(block.status == param::BlockStatus::kOk ? block.text : std::string(file),
                          json, error);
  return 0;
}
