// The diagnosis archive: the regular files directly inside a folder (not its subfolders), in the
// order the folder listing gives them, packed into a 7z archive with LZMA2.
#pragma once

#include <string>

namespace feedback {

// Writes the archive at `archive_path` (a Windows path, replaced); false, with no archive left,
// on any failure.
bool Pack7zTopLevel(const std::string& folder, const std::string& archive_path);

}  // namespace feedback
