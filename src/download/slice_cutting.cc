/*
 * Cuts a file into consecutive inclusive byte ranges, numbered from 1 and without gaps.
 */
#include "download/slice_cutting.h"

namespace kavro {

std::vector<SliceRange> CutSlices(int64_t file_size, bool accept_ranges, int32_t policy,
                                  int64_t policy_value) {
  if (file_size < 0 || !accept_ranges) return {SliceRange{0, 0, -1}};
  int64_t length = 0;
  int64_t count = -1;  // only policy 2 fixes the count
  switch (policy) {
    case 0:
      length = file_size > kSingleSliceLimit ? kDefaultSliceLength : file_size;
      break;
    case 1:
      length = policy_value;
      break;
    case 2:
      if (policy_value < 1) return {};
      count = policy_value;
      // More slices than bytes gives length 0, which the check below turns into no slices.
      length = file_size / policy_value;
      break;
    default:
      return {};
  }
  // A length below one byte would never reach the end of the file.
  if (length < 1) return {};
  std::vector<SliceRange> slices;
  for (int64_t begin = 0, i = 1; begin < file_size; begin += length, ++i) {
    // 10 bytes in 3 slices have length 3: 0-2, 3-5, then 6-9, because the third one is last by
    // count and takes the remainder.
    bool last = i == count || begin + length >= file_size;
    int64_t end = last ? file_size - 1 : begin + length - 1;
    slices.push_back(SliceRange{static_cast<int32_t>(i), begin, end});
    if (last) break;
  }
  return slices;
}

}  // namespace kavro
