// The one-line progress display of kavro-get on a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace kavro_get {

// "[#########           ]  45.0%   12.0 MiB / 26.7 MiB   3.1 MiB/s"; the bar part is left out
// when the total is unknown (-1).
std::string ProgressLine(int64_t total, int64_t downloaded, int64_t bytes_per_second);

}  // namespace kavro_get
