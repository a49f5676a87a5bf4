// Unpacks a 7z archive into a folder with libarchive, refusing every entry that would write
// outside that folder: absolute names, ".." parts, links that lead out, entries below a link.
// Such an entry ends the extraction as a failure; nothing is written outside the folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace impl {

struct ExtractFailure {
  int error_number = 0;  // libarchive's error number (archive_errno); -1 for a refused entry
  std::string message;   // libarchive's error text, or why an entry was refused
};

// Creates `folder` (a Windows path) when missing and unpacks `archive` (a Windows path) into it.
// Nothing on success.
std::optional<ExtractFailure> Extract7z(std::string_view archive, std::string_view folder);

// Whether the archive library can read 7z archives with their usual compression.
bool CanRead7z();

}  // namespace impl
