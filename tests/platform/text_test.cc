#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WindowsNames, UpperCaseFormKeepsWhatHasNoMapping) {
  struct Case {
    const char* name;
    const char* upper;
  } cases[] = {
      {"Grüße", "GRÜßE"},
      {"ünï", "ÜNÏ"},
      {"ɐ", "Ɐ"},  // grows from two UTF-8 bytes to three
      {"𐐨", "𐐨"},  // outside the BMP
      {"a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3"},                         // bytes that are not UTF-8 stay as they are
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(UpcaseName(c.name), c.upper) << c.name;
  EXPECT_TRUE(NamesEqual("grüße\xFF", "GRÜßE\xFF"));
  EXPECT_FALSE(NamesEqual("\xFF", "\xFE"));
  EXPECT_FALSE(NamesEqual("\xFF", "\xEF\xBF\xBD"));
  EXPECT_FALSE(NamesEqual("ab", "abc"));
  EXPECT_TRUE(NameLess("Z", "_"));                  // by upper case: 'Z' < '_' although 'z' > '_'
  EXPECT_TRUE(NameLess("\xF0\x90\x90\x80", "ａ"));  // UTF-16 order: surrogates before U+FF41
}

}  // namespace
}  // namespace platform
