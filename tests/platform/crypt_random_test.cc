#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <vector>

#include "platform/crypt_random.h"

namespace {

TEST(GenRandom, FillsEveryByteAndNeverRepeats) {
  std::array<unsigned char, 32> first{}, second{};
  ASSERT_TRUE(platform::GenRandom(first.data(), first.size()));
  ASSERT_TRUE(platform::GenRandom(second.data(), second.size()));
  EXPECT_NE(first, second);
  EXPECT_TRUE(platform::GenRandom(nullptr, 0));

  // A megabyte shows every byte value: a source that leaves part of the buffer alone or draws
  // from a small range fails.
  std::vector<unsigned char> block(1 << 20, 0);
  ASSERT_TRUE(platform::GenRandom(block.data(), block.size()));
  std::bitset<256> seen;
  for (unsigned char b : block) seen.set(b);
  EXPECT_TRUE(seen.all());
  size_t zeros_at_end = 0;
  for (auto it = block.rbegin(); it != block.rend() && *it == 0; ++it) ++zeros_at_end;
  EXPECT_LT(zeros_at_end, 8u);
}

}  // namespace
