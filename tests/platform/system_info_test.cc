/*
 * Checks that a hundred generated GUIDs are non-zero, distinct and marked as random, that GUID
 * text is upper case in braces, and that the emulated machine's version follows its JSON
 * description.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/machine_fixture.h"
#include "test_backend.h"

namespace platform {
namespace {

TEST(NewGuid, RandomVersionFourGuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Guid g = NewGuid();
    ASSERT_FALSE(g.IsZero());
    // The top four bits of data3 hold the version; the top two of data4[0] are binary 10, so the
    // fourth text group starts with 8, 9, A or B.
    EXPECT_EQ(g.data3 >> 12, 4);
    EXPECT_EQ(g.data4[0] >> 6, 2);
    std::string text = GuidText(g);
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
  // The first two bytes of data4 print as the fourth group, the other six as the last.
  Guid fixed{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(GuidText(fixed), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

using NtVersionTest = testing_support::MachineTest;

TEST_F(NtVersionTest, ComesFromTheMachine) {
  SKIP_ON_WIN32("the version is the system's; machine.json does not change it");
  NtVersion v = NtVersionNumbers();
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.build, 19045u);
  UseMachineJson(R"({"windows_version": {"major": 6, "minor": 1, "build": 7601}})");
  v = NtVersionNumbers();
  EXPECT_EQ(v.major, 6u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.build, 7601u);
}

}  // namespace
}  // namespace platform
