// The host folder's own path with no link left in it. libarchive's guard against writing through
// links looks at every part of the path it writes to, so a machine root reached through a link
// (a linked home or temporary folder) would make every extraction fail.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Nothing when the folder does not exist.
std::optional<std::string> RealHostFolder(const std::string& host_folder);

}  // namespace platform
