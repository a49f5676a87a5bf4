// Component archives: a 7z archive of a folder made with libarchive's writer, and the size and
// MD5 that the component list announces for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace services {

struct PackResult {
  uint64_t size = 0;
  std::string md5;  // lower-case hexadecimal
};

// Packs every file and folder below `folder` (entry names relative to it, '/'-separated, sorted,
// modes kept so that programs stay executable) into `archive`. `compression` is a libarchive 7zip
// compression name: "copy", "deflate", "bzip2", "lzma1", "lzma2" or "ppmd"; `level` 0-9.
std::optional<PackResult> PackFolder(const std::string& folder, const std::string& archive,
                                     const std::string& compression, int level, std::string* error);

// MD5 of a file as lower-case hexadecimal; nothing when it cannot be read.
std::optional<std::string> FileMd5(const std::string& path);

}  // namespace services
