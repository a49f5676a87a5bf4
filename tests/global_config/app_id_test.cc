/*
 * Checks which app ids are accepted as plain names and which reason is given for each refusal. One
 * table pairs an id with the expected reason, and a loop passes it to AppIdRefusal, where an empty
 * result means the id is accepted.
 */
#include "global_config/app_id.h"

#include <gtest/gtest.h>

#include <string>

namespace param {
namespace {

TEST(AppId, OnlyPlainNamesAreTaken) {
  constexpr const char* kTaken = nullptr;
  struct Case {
    // A std::string rather than a literal pointer, because one case holds a NUL in the middle and
    // has to give its length of 3 explicitly.
    std::string id;
    const char* refusal;
  };
  const Case cases[] = {
      {"", kTaken},  // no app
      {"com.example.game", kTaken},
      {"com.example.game_2-beta", kTaken},
      {"游戏", kTaken},
      {"CONSOLE", kTaken},  // longer than a device name
      {"COM10", kTaken},
      {"nul_x", kTaken},
      {"x.con", kTaken},  // only the part before the first dot names a device
      {"..\\..\\x", "contains a path separator"},
      {"a/b", "contains a path separator"},
      {".", "is \".\" or contains \"..\""},
      {"..", "is \".\" or contains \"..\""},
      {"com..x", "is \".\" or contains \"..\""},
      {"C:", "contains a colon (a drive or a file stream)"},
      {"x:stream", "contains a colon (a drive or a file stream)"},
      {"a*b", "contains a character that a file name cannot hold"},
      {"a?b", "contains a character that a file name cannot hold"},
      {"a\"b", "contains a character that a file name cannot hold"},
      {"a\nb", "contains a control character"},
      {std::string("a\0b", 3), "contains a control character"},
      {"\x7f", "contains a control character"},
      {"\t..\\x", "contains a control character"},  // the first reason found
      {"CON", "is a reserved device name"},
      {"con", "is a reserved device name"},
      {"Nul.txt", "is a reserved device name"},
      {"prn.tar.gz", "is a reserved device name"},
      {"AUX ", "is a reserved device name"},  // Windows drops trailing blanks
      {"COM1", "is a reserved device name"},
      {"com0", "is a reserved device name"},
      {"LPT9.png", "is a reserved device name"},
      {"COM\xC2\xB9", "is a reserved device name"},  // COM¹
      {"CONIN$", "is a reserved device name"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> refusal = AppIdRefusal(c.id);
    // This compares the pointer with null, not text, to pick out the rows that expect acceptance.
    if (c.refusal == kTaken) {
      // Dereferencing the empty optional is not a problem on success, since the streamed message
      // is evaluated only when the expectation fails.
      EXPECT_FALSE(refusal) << c.id << ": " << *refusal;
    } else {
      EXPECT_EQ(refusal.value_or("taken"), std::string_view(c.refusal)) << c.id;
    }
  }
}

}  // namespace
}  // namespace param
