/*
 * Checks that FindResource returns a packed resource byte for byte as it stands in the source
 * tree, and that a mismatch in either the type or the id gives an empty result.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

TEST(Resources, PackedFileIsFoundByTypeAndId) {
  auto res = FindResource("TESTRES", 7);
  ASSERT_TRUE(res);
  std::ifstream in(ZENVORA_SOURCE_DIR "/tests/platform/testdata/resource.bin", std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(res->data()), res->size()), expected.str());
  EXPECT_FALSE(FindResource("TESTRES", 8));
  EXPECT_FALSE(FindResource("OTHER", 7));
}

}  // namespace
}  // namespace platform
