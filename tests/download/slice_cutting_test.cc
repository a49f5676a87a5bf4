#include "download/slice_cutting.h"

#include <gtest/gtest.h>

namespace kavro {
namespace {

struct CutCase {
  const char* name;
  int64_t size;
  bool accept_ranges;
  int32_t policy;
  int64_t value;
  std::vector<SliceRange> expected;
};

TEST(SliceCutting, Table) {
  const CutCase cases[] = {
      {"one slice up to 15 MiB", 15728640, true, 0, 0, {{1, 0, 15728639}}},
      {"10 MiB slices above 15 MiB",
       15728641,
       true,
       0,
       0,
       {{1, 0, 10485759}, {2, 10485760, 15728640}}},
      {"unknown size", -1, true, 0, 0, {{0, 0, -1}}},
      {"ranges refused", 1000, false, 0, 0, {{0, 0, -1}}},
      {"fixed length", 10, true, 1, 4, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {"fixed length dividing evenly", 8, true, 1, 4, {{1, 0, 3}, {2, 4, 7}}},
      {"count, last takes the rest", 10, true, 2, 3, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {"count below one", 10, true, 2, 0, {}},
      {"count above the size", 2, true, 2, 3, {}},
      {"length zero", 10, true, 1, 0, {}},
      {"unknown policy", 10, true, 7, 4, {}},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(CutSlices(c.size, c.accept_ranges, c.policy, c.value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kavro

#include "download/shares.h"

namespace kavro {
namespace {

TEST(Shares, NeverAddUpToMoreThanTheTotal) {
  struct Case {
    int64_t total, in_use, transfers, expected;
  };
  const Case cases[] = {
      {20, 0, 4, 5},   // all start together: equal shares
      {20, 15, 4, 5},  // one place freed among four
      {20, 5, 2, 10},  // three finished at once while one runs: the rest, not all of it
      {20, 18, 2, 2},  // what is left is less than an equal share
      {20, 25, 2, 0},  // nothing left
      {20, 0, 0, 20},  // no transfer counted: the whole total
      {-1, 0, 4, -1},  // no cap stays no cap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareOf(c.total, c.in_use, c.transfers), c.expected)
        << c.total << " " << c.in_use << " " << c.transfers;
  }
}

}  // namespace
}  // namespace kavro
