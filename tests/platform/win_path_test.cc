#include "platform/win_path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WinPath, JoinFollowsWindowsRules) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  } cases[] = {
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a", "", "C:\\a"},
      {"C:\\a", "C:\\ZenvoraData", "C:\\ZenvoraData"},  // absolute right side replaces
      {"C:\\a", "\\x", "C:\\x"},
      {"", "b", "b"},
      {"C:\\a", "resources\\tips", "C:\\a\\resources\\tips"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JoinPath(c.left, c.right), c.joined) << c.left << " + " << c.right;
  EXPECT_EQ(JoinPath("C:\\Program Files", "Lumacor", "Zenvora"),
            "C:\\Program Files\\Lumacor\\Zenvora");
}

TEST(WinPath, ParentAndFileName) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"C:\\a\\b.txt", "C:\\a", "b.txt"},   {"C:\\a", "C:\\", "a"}, {"C:\\", "C:\\", ""},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\", "a"}, {"name", "", "name"},   {"C:/a/b", "C:/a", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(FileName(c.path), c.name) << c.path;
  }
}

TEST(WinPath, FullPathLikeGetFullPathName) {
  struct Case {
    const char* path;
    const char* full;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:/a//b/", "C:\\a\\b\\"},
      {"rel\\x", "D:\\cwd\\rel\\x"},
      {"..\\..\\..\\x", "D:\\x"},
      {"\\top", "D:\\top"},
      {"\\\\?\\C:\\long\\path", "C:\\long\\path"},
      {"c:\\lower", "c:\\lower"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullPath(c.path, "D:\\cwd"), c.full) << c.path;
}

TEST(WinPath, DriveLetterAndAbsolute) {
  EXPECT_EQ(DriveLetter("c:\\x"), 'C');
  EXPECT_EQ(DriveLetter("\\\\?\\d:\\x"), 'D');
  EXPECT_FALSE(DriveLetter("\\x"));
  EXPECT_TRUE(IsAbsolutePath("C:\\"));
  EXPECT_FALSE(IsAbsolutePath("C:x"));
  EXPECT_FALSE(IsAbsolutePath("x\\y"));
}

}  // namespace
}  // namespace platform
