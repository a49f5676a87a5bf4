// Checks on the files a component brings: that they have appeared, and an archive's MD5.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "global_config/global_config.h"

namespace impl {

// Waits up to five polls (settings: file_landed_poll, 1 s) for every path to exist, then looks
// once more. On failure error 9 with the first missing path's file name in error_message.
bool WaitForFileLanded(const std::vector<std::string>& paths, param::GlobalConfig& config);

// The MD5 of a file as 32 upper-case hexadecimal digits; "null" when it cannot be read.
std::string FileMd5(std::string_view path);

}  // namespace impl
