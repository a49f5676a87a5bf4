/*
 * Covers INI files in two layers: lookup and editing on text in memory, then the calls that read
 * and write a file on the machine. Tables drive the text tests, a row for each situation. The file
 * test builds up one file step by step, so its checks depend on the writes before them.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/private_profile.h"
#include "support/machine_fixture.h"

namespace {

using platform::ProfileLookup;
using platform::ProfileWith;

TEST(PrivateProfile, Lookup) {
  const std::string text =
      "; comment\r\n[Main]\r\n  Key = value one  \r\nquoted=\"  spaced  \"\r\nsingle='x'\r\n"
      "odd=\"x'\r\nempty=\r\n[Other]\r\nkey=other\r\n";
  // Quotes go only when the same mark stands at both ends: "odd" keeps its mismatched pair. An
  // empty value is still found, as "", while a missing key or section gives nullopt.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Main", "Key", "value one"},
      {"main", "KEY", "value one"},
      {" Main ", "key", "value one"},
      {"Main", "quoted", "  spaced  "},
      {"Main", "single", "x"},
      {"Main", "odd", "\"x'"},
      {"Main", "empty", ""},
      {"Other", "key", "other"},
      {"Main", "missing", std::nullopt},
      {"None", "key", std::nullopt},
      {"Main", "; comment", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProfileLookup(text, c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(PrivateProfile, WriteKeepsOtherLinesAndAddsWhereWindowsDoes) {
  // A replaced line takes the caller's spelling of the key; a new one goes after the section's
  // last entry, before the blank line. A missing section is added at the end, after a line break
  // if the text lacks one.
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* after;
  } cases[] = {
      {"", "s", "k", "[s]\r\nk=v\r\n"},
      {"[s]\r\nK=old\r\nz=1\r\n", "S", "k", "[s]\r\nk=v\r\nz=1\r\n"},
      {"[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n", "s", "k", "[s]\r\na=1\r\nk=v\r\n\r\n[t]\r\nb=2\r\n"},
      {"[t]\r\nb=2", "s", "k", "[t]\r\nb=2\r\n[s]\r\nk=v\r\n"},
      {"[s]\n", "s", "k", "[s]\nk=v\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileWith(c.before, c.section, c.key, "v"), c.after);
}

class PrivateProfileFile : public testing_support::MachineTest {};

TEST_F(PrivateProfileFile, ReadWriteAndDefaults) {
  const char* path = "C:\\cfg\\app.ini";
  // The default loses its trailing blanks only, as Windows gives it back.
  EXPECT_EQ(platform::GetPrivateProfileString("a", "b", " dflt ", path), " dflt");
  EXPECT_EQ(platform::GetPrivateProfileInt("a", "n", 7, path), 7);
  ASSERT_TRUE(platform::CreateDirectories("C:\\cfg"));
  ASSERT_TRUE(platform::WritePrivateProfileString("a", "n", "42abc", path));
  ASSERT_TRUE(platform::WritePrivateProfileString("a", "b", std::string(300, 'x'), path));
  EXPECT_EQ(platform::GetPrivateProfileInt("a", "n", 7, path), 42);
  // 300 characters were written; without an explicit limit the call gives back 259 of them.
  EXPECT_EQ(platform::GetPrivateProfileString("a", "b", "", path).size(), 259u);
  EXPECT_EQ(platform::GetPrivateProfileString("A", "B", "", path, 10), "xxxxxxxxxx");
}

}  // namespace
