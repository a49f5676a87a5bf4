/*
 * Checks the registry helpers for text, 64-bit numbers and whole key trees. Some values are
 * written with the raw platform calls and read through the helpers, others the other way round, so
 * that both the accepted types and the exact stored bytes are covered. Reads never report an error
 * here: text falls back to the caller's default and a number comes back empty.
 */
#include "state/registry_settings.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

namespace state {
namespace {

using platform::RegType;
using RegistrySettings = testing_support::MachineTest;

// Shared by the tests; each starts on its own machine fixture and writes the values it needs.
constexpr const char* kKey = "SOFTWARE\\Lumacor\\Zenvora";

TEST_F(RegistrySettings, ReadRegStringAcceptsOnlyTextOfTwoBytesOrMore) {
  ASSERT_EQ(platform::RegCreateKey(RegRoot::kLocalMachine, kKey), 0u);
  // Writes raw bytes with a chosen type, which allows values that WriteRegString would not
  // produce, such as a single byte.
  auto set = [](const char* name, RegType type, std::vector<uint8_t> data) {
    ASSERT_EQ(platform::RegSetValue(RegRoot::kLocalMachine, kKey, name, type, data), 0u);
  };
  set("sz", RegType::kSz, platform::RegSzData("text"));
  set("expand", RegType::kExpandSz, platform::RegSzData("%TEMP%\\x"));
  set("dword", RegType::kDword, platform::RegDwordData(7));
  set("qword", RegType::kQword, platform::RegQwordData(7));
  set("one_byte", RegType::kSz, {'a'});
  set("empty_text", RegType::kSz, platform::RegSzData(""));  // two zero bytes
  set("binary", RegType::kBinary, {'a', 0, 0, 0});
  set("", RegType::kSz, platform::RegSzData("default value"));

  // The text is returned as stored: %TEMP% is not expanded. An empty text is a real value and does
  // not give the fallback, while one byte is less than a UTF-16 character and does. The empty name
  // reads the key's default value.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"sz", "text"},         {"expand", "%TEMP%\\x"},  {"dword", "fallback"},
      {"qword", "fallback"},  {"one_byte", "fallback"}, {"empty_text", ""},
      {"binary", "fallback"}, {"missing", "fallback"},  {"", "default value"},
      {"SZ", "text"},  // names compare without regard to case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadRegString(RegRoot::kLocalMachine, kKey, c.name, "fallback"), c.expected)
        << c.name;
  }
  // A missing key and the same key under the other root are both answered with the caller's
  // fallback.
  EXPECT_EQ(ReadRegString(RegRoot::kLocalMachine, "SOFTWARE\\Missing", "sz", "fb"), "fb");
  EXPECT_EQ(ReadRegString(RegRoot::kCurrentUser, kKey, "sz", "other root"), "other root");
}

TEST_F(RegistrySettings, WritesCreateTheKeyAndKeepWindowsBytes) {
  ASSERT_TRUE(WriteRegString(RegRoot::kCurrentUser, "SOFTWARE\\New\\Deep", "Name", "Zé"));
  // Read back with lower-case names, since key paths and value names ignore case.
  auto value = platform::RegGetValue(RegRoot::kCurrentUser, "software\\new\\deep", "name");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, RegType::kSz);
  // UTF-16, low byte first: Z is 5A 00, é (U+00E9) is E9 00, and the closing zero takes two more
  // bytes.
  EXPECT_EQ(value->data, (std::vector<uint8_t>{'Z', 0, 0xE9, 0, 0, 0}));

  ASSERT_TRUE(WriteRegQword(RegRoot::kLocalMachine, kKey, "ChannelId", 0x1122334455667788ULL));
  EXPECT_EQ(ReadRegQword(RegRoot::kLocalMachine, kKey, "ChannelId"), 0x1122334455667788ULL);
  EXPECT_EQ(platform::RegGetValue(RegRoot::kLocalMachine, kKey, "ChannelId")->data.size(), 8u);
  // A value of another type is not converted to a number.
  EXPECT_FALSE(ReadRegQword(RegRoot::kCurrentUser, "SOFTWARE\\New\\Deep", "Name"));  // REG_SZ
  EXPECT_FALSE(ReadRegQword(RegRoot::kLocalMachine, kKey, "Missing"));
}

TEST_F(RegistrySettings, DeleteRegTreeRemovesNestedKeys) {
  for (const char* key : {"SOFTWARE\\T\\a\\b\\c", "SOFTWARE\\T\\a\\d", "SOFTWARE\\T\\e"}) {
    ASSERT_TRUE(WriteRegString(RegRoot::kLocalMachine, key, "v", "x"));
  }
  // "SOFTWARE\Tail" begins with the same characters as "SOFTWARE\T" but is a sibling key, so the
  // deletion must not touch it.
  ASSERT_TRUE(WriteRegString(RegRoot::kLocalMachine, "SOFTWARE\\Tail", "v", "kept"));
  EXPECT_TRUE(DeleteRegTree(RegRoot::kLocalMachine, "SOFTWARE\\T"));
  EXPECT_FALSE(platform::RegKeyExists(RegRoot::kLocalMachine, "SOFTWARE\\T"));
  EXPECT_FALSE(platform::RegKeyExists(RegRoot::kLocalMachine, "SOFTWARE\\T\\a\\b"));
  EXPECT_EQ(ReadRegString(RegRoot::kLocalMachine, "SOFTWARE\\Tail", "v", ""), "kept");
  // Deleting a key that does not exist returns false, so a second call differs from the first.
  EXPECT_FALSE(DeleteRegTree(RegRoot::kLocalMachine, "SOFTWARE\\T"));  // already gone
}

}  // namespace
}  // namespace state
