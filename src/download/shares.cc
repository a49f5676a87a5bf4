/*
 * Takes the smaller of an equal split and the remainder: total 100, 80 in use, 4 transfers gives
 * min(25, 20) = 20.
 */
#include "download/shares.h"

#include <algorithm>

namespace kavro {

int64_t ShareOf(int64_t total, int64_t in_use, int64_t transfers) {
  if (total < 0) return -1;
  int64_t equal = total / std::max<int64_t>(transfers, 1);
  return std::max<int64_t>(0, std::min(equal, total - in_use));
}

}  // namespace kavro
