// How the disk cache and the speed cap are shared among the running slices. The whole download
// must stay within both totals: a slice started while others run gets an equal share of the
// total, but never more than what the running slices leave.
#pragma once

#include <cstdint>

namespace kavro {

// The share of `total` for one more transfer when `transfers` will run and the running ones hold
// `in_use`. A negative total (no cap) stays -1; the share is never below 0.
int64_t ShareOf(int64_t total, int64_t in_use, int64_t transfers);

}  // namespace kavro
