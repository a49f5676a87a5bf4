/*
 * Builds the stamped image in memory: Stamp cuts off an earlier valid block, then appends the JSON
 * and a trailer computed from it. It does not call CheckBlock, so callers check the JSON first.
 */
#include "stamp.h"

#include <cstdint>

#include "global_config/install_json.h"
#include "global_config/install_trailer.h"

namespace stamp {

std::string_view UnstampedImage(std::string_view file) {
  param::EmbeddedBlock block = param::ReadEmbeddedBlock(file);
  if (block.status != param::BlockStatus::kOk) return file;
  return file.substr(0, block.offset);
}

std::string CheckBlock(std::string_view json) {
  if (json.empty()) return "the JSON file is empty";
  if (json.size() > UINT32_MAX) return "the JSON file is too large for the trailer";
  param::InstallJson parsed;
  std::string error;
  // Only the text before the first NUL is parsed, though Stamp appends every byte.
  if (!param::ParseInstallJson(json.substr(0, json.find('\0')), parsed, error)) {
    return "the installer would ignore this JSON: " + error;
  }
  return "";
}

std::string Stamp(std::string_view installer, std::string_view json) {
  std::string out(UnstampedImage(installer));
  out.append(json);
  out.append(param::EncodeTrailer(json));
  return out;
}

}  // namespace stamp
