#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/ansi_text.h"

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

// Answer bodies in the machine's code page decode as MultiByteToWideChar decodes them.
TEST(CodePageText, DecodesAsMultiByteToWideChar) {
  const struct {
    uint32_t code_page;
    std::string bytes;
    std::optional<std::string> utf8;
  } cases[] = {
      {936, "\xC4\xE3\xBA\xC3 ok", "你好 ok"},
      // Bytes outside GBK and the holes of 1252 decode as Windows' own tables say.
      {936, std::string("a\xFF") + "b", std::string("a\uF8F5") + "b"},
      {936, std::string("\x81") + "b", "乥"},
      {1252, "caf\xE9 \x80", "café €"},
      {1252, "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {kCodePageUtf8, "\xE4\xBD\xA0\xFF", "你\uFFFD"},
      {936, "", std::nullopt},     // MultiByteToWideChar fails on an empty input
      {12345, "x", std::nullopt},  // no such code page
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.utf8) << c.code_page << " " << c.bytes;
  }
}

}  // namespace
}  // namespace platform
