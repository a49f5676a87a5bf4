// How a file is cut into slices: a pure function of the size and the slicing policy.
#pragma once

#include <cstdint>
#include <vector>

namespace kavro {

struct SliceRange {
  int32_t index = 0;
  int64_t begin = 0;
  int64_t end = -1;  // inclusive; -1 to the end of the file
  bool operator==(const SliceRange&) const = default;
};

inline constexpr int64_t kDefaultSliceLength = 10485760;  // 10 MiB
inline constexpr int64_t kSingleSliceLimit = 15728640;    // 15 MiB

// Policy 0: one slice up to 15 MiB, else 10 MiB slices; 1: slices of `policy_value` bytes;
// 2: `policy_value` slices, the last taking the rest. A file of unknown size, or a server that
// refuses ranges, gets one slice {0, 0, -1}. An unusable policy or value gives no slices.
std::vector<SliceRange> CutSlices(int64_t file_size, bool accept_ranges, int32_t policy,
                                  int64_t policy_value);

}  // namespace kavro
