/*
 * Covers small helpers: building a command line, making GUID texts, detecting Windows 7, reading
 * store settings and creating folders. The first three tests are pure text work and run without a
 * machine. The others use the machine fixture, because their answers depend on the Windows
 * version, the registry or the disk.
 */
#include "state/utilities.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/files.h"
#include "platform/test_backend.h"

#include "platform/command_line.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace state {
namespace {

// Each option becomes --name "value" followed by a space, so the text also ends with one; no
// options give an empty text.
TEST(BuildCommandLine, QuotesAndEscapesValues) {
  struct Case {
    std::map<std::string, std::string> options;
    std::string text;
  } cases[] = {
      {{{"from", "2"}, {"launch-proc-name", "ZenvoraStore.exe"}},
       "--from \"2\" --launch-proc-name \"ZenvoraStore.exe\" "},
      {{{"path", "C:\\a \"b\""}}, "--path \"C:\\\\a \\\"b\\\"\" "},
      {{{"empty", ""}}, "--empty \"\" "},
      {{{"b", "1"}, {"B", "2"}, {"a", "3"}}, "--B \"2\" --a \"3\" --b \"1\" "},  // byte order
      {{}, ""},
  };
  // Names are sorted by byte value: B (0x42) comes before a (0x61) and b (0x62).
  for (const Case& c : cases) EXPECT_EQ(BuildCommandLine(c.options), c.text);
}

TEST(BuildCommandLine, RoundTripThroughWindowsArgumentSplitting) {
  // The receiving side splits with the Windows rules: quotes and empty values survive exactly;
  // backslashes arrive doubled except one before the closing quote.
  std::string text =
      BuildCommandLine({{"q", "say \"hi\""}, {"e", ""}, {"dir", "C:\\x\\"}, {"n", "a b"}});
  auto args = platform::SplitCrtCommandLine("prog.exe " + text);
  std::vector<std::string> expected = {"prog.exe", "--dir", "C:\\\\x\\", "--e",       "",
                                       "--n",      "a b",   "--q",       "say \"hi\""};
  EXPECT_EQ(args, expected);
}

TEST(NewGuidString, IsUpperCaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string guid = NewGuidString();
    // 32 hexadecimal digits and 4 hyphens; the checks below look at the first and the last hyphen.
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << guid;
    EXPECT_EQ(guid[8], '-');
    EXPECT_EQ(guid[23], '-');
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

using MachineUtilities = testing_support::MachineTest;

TEST_F(MachineUtilities, WindowsSevenFollowsTheMachine) {
  SKIP_ON_WIN32("the version is the system's: machine.json does not set it");
  EXPECT_FALSE(IsWindows7());
  UseMachineJson(R"({"windows_version": {"major": 6, "minor": 1, "build": 7601}})");
  EXPECT_TRUE(IsWindows7());
}

TEST_F(MachineUtilities, StoreSettingDefaultsAndOverride) {
  // Read before the paths are initialised: each setting has its own default, 1 and 0 here.
  EXPECT_EQ(ReadStoreSetting("PreDownloadSwitch"), 1);
  EXPECT_EQ(ReadStoreSetting("BossKey"), 0);
  ProductPaths::Get().Init("Zenvora");
  // The number is 2^32, whose low 32 bits are 0, so the result differs from the default 1.
  ASSERT_TRUE(WriteRegQword(RegRoot::kCurrentUser, ProductPaths::Get().StoreSettingsKey(),
                            "PreDownloadSwitch", 0x100000000ULL));
  EXPECT_EQ(ReadStoreSetting("PreDownloadSwitch"), 0);  // cut to 32 bits
  ASSERT_TRUE(
      WriteRegQword(RegRoot::kLocalMachine, ProductPaths::Get().StoreSettingsKey(), "BossKey", 1));
  // The 1 written to HKLM would show here if that root were read.
  EXPECT_EQ(ReadStoreSetting("BossKey"), 0);  // only HKCU counts
}

TEST_F(MachineUtilities, EnsureFolder) {
  EXPECT_TRUE(EnsureFolder("C:\\new\\nested\\folder"));
  // A folder that already exists counts as success.
  EXPECT_TRUE(EnsureFolder("C:\\new\\nested\\folder"));
  ASSERT_TRUE(platform::WriteWholeFile("C:\\new\\file", "x"));
  EXPECT_TRUE(EnsureFolder("C:\\new\\file"));  // something exists there
  // A file cannot contain a folder, so nothing can be created below it.
  EXPECT_FALSE(EnsureFolder("C:\\new\\file\\below"));
}

}  // namespace
}  // namespace state
