// Stamping an installer image with its install JSON block, in memory.
#pragma once

#include <string>
#include <string_view>

namespace stamp {

// The image without its stamped block and trailer; the whole input when it carries no valid one
// (a trailer whose length or MD5 does not check out is left alone, it may be part of the program).
std::string_view UnstampedImage(std::string_view file);

// Why a JSON file cannot be stamped; empty when it can. The block must be one the installer will
// apply: not empty, below 4 GiB, a JSON object whose known keys have the right types.
std::string CheckBlock(std::string_view json);

// `installer` without any earlier block, then `json`, then its 40-byte trailer.
std::string Stamp(std::string_view installer, std::string_view json);

}  // namespace stamp
