/*
 * Table tests for two checks on names: one normalises an archive entry's name or refuses it, the
 * other decides whether a symlink's target stays below the top folder. Both work on text alone, so
 * no file or link is created.
 */
#include "impl/entry_path.h"

#include <gtest/gtest.h>

namespace impl {
namespace {

TEST(SafeEntryPath, KeepsPlainRelativeNamesAndRefusesEscapes) {
  // A nullptr marks a name that must be refused; otherwise the second text is the normalised path.
  const std::pair<const char*, const char*> cases[] = {
      {"Setup.exe", "Setup.exe"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},  // Windows separators
      {"./a//b/", "a/b"},
      {"数据/文件.txt", "数据/文件.txt"},
      {"a..b/..c", "a..b/..c"},  // dots inside names are names
      {"", nullptr},
      {".", nullptr},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"a/..", nullptr},
      {"/etc/passwd", nullptr},
      {"\\Windows\\x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:\\Windows\\x", nullptr},
      {"C:x", nullptr},
      {"file.txt:stream", nullptr},
      {"a\nb", nullptr},
  };
  for (const auto& [name, expected] : cases) {
    auto path = SafeEntryPath(name);
    if (expected == nullptr) {
      EXPECT_FALSE(path) << name;
    } else {
      // value_or turns an unwanted refusal into a readable mismatch instead of reading an empty
      // optional.
      EXPECT_EQ(path.value_or("(refused)"), expected) << name;
    }
  }
}

TEST(SymlinkStaysInside, ClimbsNoHigherThanItsFolderAndOnlyAtTheStart) {
  // Link path, target, and whether it is allowed. A link at a/b/link sits two folders deep, so
  // ../../file still lands inside, while sub/link with ../../x climbs one level too far.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"link", "file", true},
      {"link", "sub/file", true},
      {"sub/link", "../file", true},
      {"a/b/link", "../../file", true},
      {"a/b/link", "./../x", true},
      {"link", "../x", false},
      {"sub/link", "../../x", false},
      {"link", "/etc/passwd", false},
      {"link", "\\Windows", false},
      {"link", "C:\\x", false},
      {"link", "", false},
      // A link met on the way could point anywhere inside, so ".." after a name is refused.
      {"link", "d/../x", false},
      {"a/link", "../d/../x", false},
  };
  for (const auto& [link, target, inside] : cases) {
    EXPECT_EQ(SymlinkStaysInside(link, target), inside) << link << " -> " << target;
  }
}

}  // namespace
}  // namespace impl
