#include "platform/win_path.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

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
      {"C:\\..\\..\\x", "C:\\x"},
      {"c:\\lower", "c:\\lower"},
      {"rel\\x", "D:\\cwd\\rel\\x"},
      {"..\\..\\..\\x", "D:\\x"},
      {"\\top", "D:\\top"},
      // Trailing dots and spaces: all of them go from the last name, one dot from inner names.
      {"C:\\A\\B.", "C:\\A\\B"},
      {"C:\\a.\\b", "C:\\a\\b"},
      {"C:\\a\\b   ", "C:\\a\\b"},
      {"C:\\a\\b. .", "C:\\a\\b"},
      {"C:\\a..\\b", "C:\\a.\\b"},
      {"C:\\a \\b", "C:\\a \\b"},
      {"C:\\a.\\", "C:\\a\\"},
      {"C:\\a\\.", "C:\\a"},
      {"C:\\a\\...", "C:\\a\\"},
      {"C:\\.hidden", "C:\\.hidden"},
      // UNC: ".." stops at \\server\share, and the path stays a UNC path.
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"//server/share/x/", "\\\\server\\share\\x\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\b. ", "\\\\server\\share\\b"},
      // Prefixes.
      {"\\\\?\\C:\\long\\path", "C:\\long\\path"},
      {"\\\\?\\C:\\a\\b. ", "C:\\a\\b. "},  // names as written after \\?\ ...
      {"\\\\?\\C:\\a\\..\\b", "C:\\b"},     // ... but never above the root
      {"\\\\.\\C:\\x", "\\\\.\\C:\\x"},     // the device prefix stays
      {"\\\\.\\C:\\a\\..\\x.", "\\\\.\\C:\\x"},
      {"\\\\.\\C:", "\\\\.\\C:"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\UNC\\server\\share\\a\\..\\..\\x", "\\\\server\\share\\x"},
      {"\\\\.\\pipe\\x\\..\\..\\y", "\\\\.\\pipe\\y"},
      // Drive-relative: the current folder when it is on that drive, else the drive's root.
      {"D:x", "D:\\cwd\\x"},
      {"d:..\\x", "D:\\x"},
      {"D:", "D:\\cwd"},
      {"C:x", "C:\\x"},
      {"C:", "C:\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullPath(c.path, "D:\\cwd"), c.full) << c.path;
#ifdef _WIN32
  // The rule agrees with the system's own GetFullPathNameW (what ToHostPath is on Windows) for
  // the absolute paths without the long-path prefix, which do not depend on the current folders.
  for (const Case& c : cases) {
    std::string_view p = c.path;
    bool on_c = p.size() > 2 && (p[0] == 'C' || p[0] == 'c') && p[1] == ':' &&
                (p[2] == '\\' || p[2] == '/');
    bool unc = p.starts_with("\\\\server") || p.starts_with("//server");
    bool device_c = p.starts_with("\\\\.\\C:");
    if (on_c || unc || device_c) {
      EXPECT_EQ(ToHostPath(c.path).value_or(""), c.full) << c.path;
    }
  }
#endif

  // Against a UNC current folder.
  EXPECT_EQ(FullPath("x", "\\\\s\\sh\\cwd"), "\\\\s\\sh\\cwd\\x");
  EXPECT_EQ(FullPath("\\top", "\\\\s\\sh\\cwd"), "\\\\s\\sh\\top");
  EXPECT_EQ(FullPath("..\\..\\..", "\\\\s\\sh\\cwd"), "\\\\s\\sh");
}

TEST(WinPath, DriveLetterAndAbsolute) {
  EXPECT_EQ(DriveLetter("c:\\x"), 'C');
  EXPECT_EQ(DriveLetter("\\\\?\\d:\\x"), 'D');
  EXPECT_FALSE(DriveLetter("\\x"));
  EXPECT_TRUE(IsAbsolutePath("C:\\"));
  EXPECT_FALSE(IsAbsolutePath("C:x"));
  EXPECT_FALSE(IsAbsolutePath("x\\y"));
  EXPECT_TRUE(IsAbsolutePath("\\\\server\\share\\x"));
  EXPECT_TRUE(IsAbsolutePath("\\\\.\\C:\\x"));
  EXPECT_EQ(DriveLetter("\\\\.\\c:\\x"), 'C');
  EXPECT_FALSE(DriveLetter("\\\\server\\share"));
  EXPECT_TRUE(IsUncPath("\\\\server\\share\\x"));
  EXPECT_TRUE(IsUncPath("\\\\?\\UNC\\server\\share"));
  EXPECT_FALSE(IsUncPath("\\\\?\\C:\\x"));
  EXPECT_FALSE(IsUncPath("\\\\.\\pipe\\x"));
  EXPECT_EQ(JoinPath("C:\\a", "\\\\server\\share"), "\\\\server\\share");
}

}  // namespace
}  // namespace platform
