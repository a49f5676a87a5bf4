/*
 * Checks the registry on both backends: the bytes of values, how names compare, the order of
 * listings, deletion, and use by several threads and processes at once. The fixture gives a test
 * its own registry; keys come from RegCreateKey, because RegSetValue wants a key that exists.
 * Functions that return data give an empty optional on failure, with the code in LastError(); the
 * others return the code. Expectations about listing order give way under Wine, and tests that
 * prepare the emulated machine's files are built only off Windows.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <SQLiteCpp/SQLiteCpp.h>
#include <spawn.h>
#include <sys/wait.h>
#else
#include "platform/win32_util_win.h"
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/machine.h"
#include "platform/win_error.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

#ifndef _WIN32
// POSIX leaves it to the program to declare environ; SpawnWriter hands it to the child.
extern char** environ;
#endif

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;
using Registry = testing_support::MachineTest;

constexpr RegRoot kHklm = RegRoot::kLocalMachine;
// Two levels below SOFTWARE, so a test can also list the parent "Lumacor" and put a sibling beside
// the key.
constexpr const char* kProductKey = "SOFTWARE\\Lumacor\\Zenvora";

// Names of a key's values in the order in which the registry lists them. A missing key gives an
// empty list, just like a key without values, so a test that cares about the difference has to ask
// for the key itself.
std::vector<std::string> ValueNames(RegRoot root, std::string_view key) {
  std::vector<std::string> names;
  for (const auto& [name, value] :
       RegEnumValues(root, key).value_or(std::vector<std::pair<std::string, RegValue>>{})) {
    names.push_back(name);
  }
  return names;
}

TEST(RegistryData, EncodingsAreWindowsBytes) {
  // Text becomes UTF-16, low byte first, with a zero unit at the end: U+00E9 takes two bytes in
  // UTF-8 and is E9 00 here.
  EXPECT_EQ(RegSzData("A\xC3\xA9"), (Bytes{'A', 0, 0xE9, 0, 0, 0}));
  EXPECT_EQ(RegSzData(""), (Bytes{0, 0}));
  // U+1F600 minus 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00, each
  // stored low byte first.
  EXPECT_EQ(RegSzData("\xF0\x9F\x98\x80"), (Bytes{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));  // surrogates
  EXPECT_EQ(RegDwordData(0x7d0), (Bytes{0xD0, 0x07, 0, 0}));
  EXPECT_EQ(RegQwordData(0x0102030405060708ULL), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  // Each text ends in its own zero unit and one more closes the list: 4 bytes for "a", 6 for "bc"
  // and 2 at the end. An empty list is just the closing unit.
  EXPECT_EQ(RegMultiSzData({"a", "bc"}), (Bytes{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
  EXPECT_EQ(RegMultiSzData({}), (Bytes{0, 0}));
}

TEST(RegistryData, TextsAreReadTolerantly) {
  EXPECT_EQ(RegSzText(RegSzData("C:\\Program Files\\\xE4\xB8\xAD")),
            "C:\\Program Files\\\xE4\xB8\xAD");
  // Data in the registry need not be well formed, so the readers must cope with bytes that the
  // encoders above never produce.
  EXPECT_EQ(RegSzText(Bytes{'a', 0, 'b', 0}), "ab");             // no terminating zero
  EXPECT_EQ(RegSzText(Bytes{'a', 0, 'b', 0, 'c'}), "ab");        // odd length
  EXPECT_EQ(RegSzText(Bytes{'a', 0, 0, 0, 'b', 0, 0, 0}), "a");  // up to the first zero
  EXPECT_EQ(RegSzText(Bytes{}), "");
  EXPECT_EQ(RegMultiSzTexts(RegMultiSzData({"one", "two"})),
            (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(RegMultiSzTexts(Bytes{'x', 0}), (std::vector<std::string>{"x"}));  // unterminated
  // A list ends at its first empty text, so the "x" behind it is not read.
  EXPECT_TRUE(RegMultiSzTexts(Bytes{0, 0, 'x', 0}).empty());
}

TEST(RegistryData, RootAndTypeNames) {
  EXPECT_EQ(ParseRegRoot("HKLM"), kHklm);
  EXPECT_EQ(ParseRegRoot("hkey_current_user"), RegRoot::kCurrentUser);
  EXPECT_EQ(ParseRegRoot("HKCR"), RegRoot::kClassesRoot);
  // Windows has such a root, but it is not among the names this parser takes.
  EXPECT_FALSE(ParseRegRoot("HKU").has_value());
  EXPECT_EQ(RegRootName(RegRoot::kClassesRoot), "HKEY_CLASSES_ROOT");
  // Name and number must lead back to each other for each type listed here.
  for (RegType type : {RegType::kNone, RegType::kSz, RegType::kExpandSz, RegType::kBinary,
                       RegType::kDword, RegType::kMultiSz, RegType::kQword}) {
    EXPECT_EQ(ParseRegType(RegTypeName(type)), type) << RegTypeName(type);
  }
  EXPECT_EQ(ParseRegType("reg_dword"), RegType::kDword);
  EXPECT_FALSE(ParseRegType("REG_LINK").has_value());
}

TEST_F(Registry, ValuesKeepTypeAndExactBytes) {
  struct Case {
    const char* name;
    RegType type;
    Bytes data;
  };
  // The rows are written in this order, and the listing is compared with it below. Nothing is
  // adjusted to the declared type: a DWORD of three bytes, an unterminated text and an empty blob
  // must come back byte for byte.
  const std::vector<Case> cases = {
      {"", RegType::kSz, RegSzData("default text")},  // the default value
      {"Path", RegType::kSz, RegSzData("C:\\Program Files\\Lumacor")},
      {"Expand", RegType::kExpandSz, RegSzData("%ProgramFiles%\\Lumacor")},
      {"Count", RegType::kDword, RegDwordData(0xFFFFFFFF)},
      {"Big", RegType::kQword, RegQwordData(0x8000000000000001ULL)},
      {"Blob", RegType::kBinary, Bytes{0, 1, 0xFF, 0, 0}},
      {"Empty", RegType::kBinary, Bytes{}},
      {"List", RegType::kMultiSz, RegMultiSzData({"a", "b"})},
      {"OddDword", RegType::kDword, Bytes{1, 2, 3}},           // stored as given, like Windows
      {"SzNoZero", RegType::kSz, Bytes{'x', 0, 'y'}},          // not even terminated
      {"Unnamed type", static_cast<RegType>(0x42), Bytes{7}},  // unknown type numbers survive
  };
  ASSERT_EQ(RegCreateKey(kHklm, kProductKey), kErrorSuccess);
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValue(kHklm, kProductKey, c.name, c.type, c.data), kErrorSuccess) << c.name;
  }
  auto values = RegEnumValues(kHklm, kProductKey);
  ASSERT_TRUE(values.has_value());
  // Equal counts show that no two rows were merged and that the new key held nothing of its own.
  ASSERT_EQ(values->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto got = RegGetValue(kHklm, kProductKey, c.name);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->type, c.type) << c.name;
    EXPECT_EQ(got->data, c.data) << c.name;
    // Row i can be matched with entry i only where values are listed in creation order.
    if (!testing_support::RunningOnWine()) {  // Wine enumerates values sorted by name
      EXPECT_EQ((*values)[i].first, c.name);  // enumerated in creation order
      EXPECT_EQ((*values)[i].second.data, c.data) << c.name;
    }
  }
  // The emulated registry keeps its data in the machine's folder; the Win32 backend is not asked
  // for such a file.
  if (!testing_support::kWin32Backend) {
    EXPECT_TRUE(std::filesystem::exists(root() + "/registry.db"));
  }
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheFirstCase) {
  ASSERT_EQ(RegCreateKey(kHklm, "SOFTWARE\\Lumacor\\Zenvora"), kErrorSuccess);
  // The three existing keys are found in spite of the other case, and only "Sub" is new.
  ASSERT_EQ(RegCreateKey(kHklm, "software\\LUMACOR\\zenvora\\Sub"), kErrorSuccess);
  EXPECT_EQ(RegEnumSubkeys(kHklm, "Software\\lumacor"), std::vector<std::string>{"Zenvora"});
  EXPECT_EQ(RegEnumSubkeys(kHklm, "SOFTWARE\\Lumacor\\Zenvora"), std::vector<std::string>{"Sub"});

  ASSERT_EQ(RegSetValue(kHklm, kProductKey, "InstallPath", RegType::kSz, RegSzData("C:\\A")), 0u);
  // The other spelling reaches the same value: its type and data change, while its name stays
  // "InstallPath".
  ASSERT_EQ(RegSetValue(kHklm, kProductKey, "INSTALLPATH", RegType::kExpandSz, RegSzData("D:\\B")),
            0u);
  auto value = RegGetValue(kHklm, "SOFTWARE\\LUMACOR\\ZENVORA", "installpath");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, RegType::kExpandSz);
  EXPECT_EQ(RegSzText(value->data), "D:\\B");
  EXPECT_EQ(ValueNames(kHklm, kProductKey), std::vector<std::string>{"InstallPath"});
}

// Windows compares names by its upper-case table: one code unit to one, and only mappings that
// lead back (so "ı", "ſ", "µ", "ς" and title-case "ǅ" are letters of their own).
TEST_F(Registry, UnicodeNamesCompareByTheWindowsUpperCaseTable) {
  // `same` tells whether the two spellings are one name; it is checked for a subkey and for a
  // value alike.
  struct Case {
    const char* written;
    const char* asked;
    bool same;
  } cases[] = {
      {"Grüße", "GRÜßE", true},
      {"Ünï", "üNÏ", true},
      {"Привет", "пРИВЕТ", true},
      {"ÿ", "Ÿ", true},
      {"ǆ", "Ǆ", true},
      {"ᾀ", "ᾈ", true},              // the simple mapping of a letter with ypogegrammeni
      {"ａｂ", "ＡＢ", true},        // full-width letters
      {"Straße", "STRASSE", false},  // no one-to-many mappings
      {"ı", "I", false},
      {"ſ", "S", false},
      {"µ", "Μ", false},  // micro sign, Greek capital mu
      {"ς", "Σ", false},
      {"ǅ", "Ǆ", false},
      {"\xE2\x84\xAA", "K", false},  // Kelvin sign
      {"𐐨", "𐐀", false},             // outside the BMP: Windows maps code units, surrogates stay
  };
  // Each row gets a numbered key of its own, so the counts at the end see only the values of that
  // row.
  int n = 0;
  for (const Case& c : cases) {
    std::string key = std::string(kProductKey) + "\\" + std::to_string(n++);
    // Creating the subkey creates the numbered key above it as well, and that one holds the row's
    // values.
    ASSERT_EQ(RegCreateKey(kHklm, key + "\\" + c.written), kErrorSuccess);
    ASSERT_EQ(RegSetValue(kHklm, key, c.written, RegType::kDword, RegDwordData(1)), kErrorSuccess);
    EXPECT_EQ(RegKeyExists(kHklm, key + "\\" + c.asked), c.same) << c.written << " / " << c.asked;
    EXPECT_EQ(RegGetValue(kHklm, key, c.asked).has_value(), c.same)
        << c.written << " / " << c.asked;
    // Writing the other spelling replaces the value (and keeps the first name) or adds one.
    ASSERT_EQ(RegSetValue(kHklm, key, c.asked, RegType::kDword, RegDwordData(2)), kErrorSuccess);
    // For "Grüße" and "GRÜßE" one name remains, the first one written; for "Straße" and "STRASSE"
    // both are listed.
    std::vector<std::string> expected{c.written};
    if (!c.same) expected.push_back(c.asked);
    std::vector<std::string> names = ValueNames(kHklm, key);
    if (testing_support::RunningOnWine()) {  // Wine enumerates values sorted by name
      std::sort(names.begin(), names.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(names, expected) << c.written << " / " << c.asked;
    // Deletes by the asked spelling. In a matching row that is the only value, which leaves 0; in
    // the others the first value stays, which leaves 1.
    EXPECT_EQ(RegDeleteValue(kHklm, key, c.asked), kErrorSuccess);
    EXPECT_EQ(ValueNames(kHklm, key).size(), c.same ? 0u : 1u) << c.written;
  }
}

TEST_F(Registry, KeyPathsTolerateExtraBackslashes) {
  // Empty parts between or after backslashes are skipped, so these spellings name one key and no
  // key with an empty name comes into being.
  ASSERT_EQ(RegCreateKey(kHklm, "SOFTWARE\\Lumacor\\\\Zenvora\\"), kErrorSuccess);
  EXPECT_EQ(RegEnumSubkeys(kHklm, "SOFTWARE\\Lumacor"), std::vector<std::string>{"Zenvora"});
  EXPECT_TRUE(RegKeyExists(kHklm, "SOFTWARE\\Lumacor\\Zenvora\\\\"));
  EXPECT_EQ(
      RegSetValue(kHklm, "SOFTWARE\\Lumacor\\Zenvora\\", "v", RegType::kDword, RegDwordData(1)),
      kErrorSuccess);
  EXPECT_TRUE(RegGetValue(kHklm, kProductKey, "v").has_value());
}

TEST_F(Registry, MissingKeysAndValuesGiveFileNotFound) {
  EXPECT_FALSE(RegKeyExists(kHklm, kProductKey));
  EXPECT_EQ(RegSetValue(kHklm, kProductKey, "v", RegType::kDword, RegDwordData(1)),
            kErrorFileNotFound);
  EXPECT_FALSE(RegKeyExists(kHklm, kProductKey)) << "setting a value must not create the key";
  EXPECT_FALSE(RegGetValue(kHklm, kProductKey, "v").has_value());
  // An empty optional has no room for the reason, so the code is read from LastError() at once,
  // before another call can replace it.
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  EXPECT_FALSE(RegEnumSubkeys(kHklm, kProductKey).has_value());
  EXPECT_FALSE(RegEnumValues(kHklm, kProductKey).has_value());
  EXPECT_EQ(RegDeleteKey(kHklm, kProductKey), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteTree(kHklm, kProductKey), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteValue(kHklm, kProductKey, "v"), kErrorFileNotFound);

  ASSERT_EQ(RegCreateKey(kHklm, kProductKey), kErrorSuccess);
  EXPECT_FALSE(RegGetValue(kHklm, kProductKey, "").has_value()) << "no default value until set";
  // With the key present and only the value absent, the code is the same as for a missing key.
  EXPECT_EQ(RegDeleteValue(kHklm, kProductKey, "v"), kErrorFileNotFound);
  ASSERT_EQ(RegSetValue(kHklm, kProductKey, "v", RegType::kDword, RegDwordData(1)), kErrorSuccess);
  EXPECT_EQ(RegDeleteValue(kHklm, kProductKey, "V"), kErrorSuccess);
  EXPECT_FALSE(RegGetValue(kHklm, kProductKey, "v").has_value());
}

TEST_F(Registry, ClassesRootIsLocalMachineSoftwareClasses) {
  EXPECT_TRUE(RegKeyExists(RegRoot::kClassesRoot, ""));  // present on a fresh machine
  // Only the deepest key is named; those above it are created on the way, and the next step writes
  // to the topmost of them.
  ASSERT_EQ(RegCreateKey(RegRoot::kClassesRoot, "zenvora\\shell\\open\\command"), kErrorSuccess);
  ASSERT_EQ(
      RegSetValue(RegRoot::kClassesRoot, "zenvora", "", RegType::kSz, RegSzData("Zenvora class")),
      0u);
  // Read through the other root and in another case: both paths reach one stored key.
  auto value = RegGetValue(kHklm, "SOFTWARE\\Classes\\Zenvora", "");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(RegSzText(value->data), "Zenvora class");

  ASSERT_EQ(
      RegSetValue(kHklm, "Software\\classes\\zenvora", "URL Protocol", RegType::kSz, RegSzData("")),
      0u);
  // One value was written through each root, and both are listed here. The order of writing is
  // also the order by name, so the check holds under Wine as well.
  EXPECT_EQ(ValueNames(RegRoot::kClassesRoot, "ZENVORA"),
            (std::vector<std::string>{"", "URL Protocol"}));
  // The key keeps the spelling it was created with, whatever later calls used to reach it.
  EXPECT_EQ(RegEnumSubkeys(RegRoot::kClassesRoot, ""), std::vector<std::string>{"zenvora"});

  // HKEY_CURRENT_USER is a tree of its own.
  EXPECT_FALSE(RegKeyExists(RegRoot::kCurrentUser, "SOFTWARE\\Classes\\zenvora"));
  ASSERT_EQ(RegCreateKey(RegRoot::kCurrentUser, kProductKey), kErrorSuccess);
  EXPECT_FALSE(RegKeyExists(kHklm, kProductKey));
}

TEST_F(Registry, DeleteKeyRefusedWhileSubkeysExistAndTakesItsValues) {
  ASSERT_EQ(RegCreateKey(kHklm, "SOFTWARE\\Lumacor\\Zenvora\\Sub"), kErrorSuccess);
  ASSERT_EQ(RegSetValue(kHklm, kProductKey, "v", RegType::kDword, RegDwordData(1)), kErrorSuccess);
  EXPECT_EQ(RegDeleteKey(kHklm, kProductKey), kErrorAccessDenied);
  EXPECT_TRUE(RegGetValue(kHklm, kProductKey, "v").has_value())
      << "a refused delete changes nothing";

  // The child goes first: once "Sub" is gone, the same call that was refused before goes through.
  ASSERT_EQ(RegDeleteKey(kHklm, "SOFTWARE\\Lumacor\\Zenvora\\SUB"), kErrorSuccess);
  ASSERT_EQ(RegDeleteKey(kHklm, kProductKey), kErrorSuccess);
  EXPECT_FALSE(RegKeyExists(kHklm, kProductKey));
  // Values left behind in the store would show up again under the recreated key.
  ASSERT_EQ(RegCreateKey(kHklm, kProductKey), kErrorSuccess);
  EXPECT_TRUE(RegEnumValues(kHklm, kProductKey)->empty()) << "the old values went with the key";

  // The predefined keys stay.
  EXPECT_EQ(RegDeleteKey(RegRoot::kCurrentUser, ""), kErrorAccessDenied);
  EXPECT_EQ(RegDeleteKey(RegRoot::kClassesRoot, ""), kErrorAccessDenied);
  EXPECT_EQ(RegDeleteTree(kHklm, "SOFTWARE"), kErrorAccessDenied);
}

TEST_F(Registry, DeleteTreeRemovesEverythingBelowAndNothingBeside) {
  // Two branches below the key to be deleted, one of them nested, and a sibling that must survive,
  // each with a value.
  for (const char* key : {"SOFTWARE\\Lumacor\\Zenvora\\A\\B", "SOFTWARE\\Lumacor\\Zenvora\\C",
                          "SOFTWARE\\Lumacor\\Other"}) {
    ASSERT_EQ(RegCreateKey(kHklm, key), kErrorSuccess);
    ASSERT_EQ(RegSetValue(kHklm, key, "v", RegType::kDword, RegDwordData(1)), kErrorSuccess);
  }
  // Given in lower case: the whole tree has to be found by the folded name, not by the spelling it
  // was created with.
  ASSERT_EQ(RegDeleteTree(kHklm, "software\\lumacor\\zenvora"), kErrorSuccess);
  EXPECT_EQ(RegEnumSubkeys(kHklm, "SOFTWARE\\Lumacor"), std::vector<std::string>{"Other"});
  EXPECT_TRUE(RegGetValue(kHklm, "SOFTWARE\\Lumacor\\Other", "v").has_value());
  // Recreated keys start empty: no orphaned values or subkeys came back.
  ASSERT_EQ(RegCreateKey(kHklm, "SOFTWARE\\Lumacor\\Zenvora\\A\\B"), kErrorSuccess);
  EXPECT_TRUE(RegEnumValues(kHklm, "SOFTWARE\\Lumacor\\Zenvora\\A\\B")->empty());
}

TEST_F(Registry, SubkeysComeSortedAndValuesInCreationOrder) {
  if (testing_support::RunningOnWine()) {
    GTEST_SKIP() << "Wine sorts subkeys by lower-case names and enumerates values by name";
  }
  // Windows sorts subkeys by the UTF-16 code units of their upper-case names: "_" (0x5F) after
  // "Z", a character outside the BMP (a surrogate, 0xD801) before full-width letters (0xFF21).
  for (const char* name : {"b", "ａ", "_x", "A", "𐐀", "ä", "Z", "c"}) {
    ASSERT_EQ(RegCreateKey(kHklm, std::string(kProductKey) + "\\" + name), kErrorSuccess);
  }
  // The first units compared are A 0x41, B 0x42, C 0x43, Z 0x5A, _ 0x5F, Ä 0xC4, 0xD801 and
  // 0xFF21. Sorting by lower-case names would put "_x" before "A", since "a" is 0x61.
  EXPECT_EQ(RegEnumSubkeys(kHklm, kProductKey),
            (std::vector<std::string>{"A", "b", "c", "Z", "_x", "ä", "𐐀", "ａ"}));

  for (const char* name : {"b", "A", "c"}) {
    ASSERT_EQ(RegSetValue(kHklm, kProductKey, name, RegType::kDword, RegDwordData(1)),
              kErrorSuccess);
  }
  // Rewriting a value keeps its place; a deleted and recreated one goes last.
  ASSERT_EQ(RegSetValue(kHklm, kProductKey, "B", RegType::kDword, RegDwordData(2)), kErrorSuccess);
  // Removes "A" through its other spelling; the value created next is a new one and brings its own
  // spelling, "a".
  ASSERT_EQ(RegDeleteValue(kHklm, kProductKey, "a"), kErrorSuccess);
  ASSERT_EQ(RegSetValue(kHklm, kProductKey, "a", RegType::kDword, RegDwordData(3)), kErrorSuccess);
  EXPECT_EQ(ValueNames(kHklm, kProductKey), (std::vector<std::string>{"b", "c", "a"}));
}

#ifndef _WIN32
// A registry.db written when only ASCII case was folded: its lookup names are ASCII-lowered.
TEST_F(Registry, StoresOfTheAsciiRuleStayReadable) {
  const std::string old_root = root() + "/old";
  std::filesystem::create_directories(old_root);
  {
    // The block closes the database before the machine is switched to this folder, so the registry
    // finds a finished file that nobody else holds open.
    SQLite::Database db(old_root + "/registry.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The ids give the age of the rows. 'Ä' and 'ä' are two rows because lowering only ASCII
    // letters leaves both as they are, and the unique constraint on lname accepts them. Type 4 is
    // REG_DWORD, and x'01000000' is the number 1, low byte first.
    db.exec(R"sql(
      CREATE TABLE reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,
        lname TEXT NOT NULL, UNIQUE(parent, lname));
      CREATE TABLE reg_values(id INTEGER PRIMARY KEY, key_id INTEGER NOT NULL, name TEXT NOT NULL,
        lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key_id, lname));
      INSERT INTO reg_keys VALUES (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
        (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'), (3, 1, 'SOFTWARE', 'software'),
        (4, 3, 'Classes', 'classes'), (5, 3, 'Lumacor', 'lumacor'), (6, 5, 'Größe', 'größe');
      INSERT INTO reg_values VALUES (1, 5, 'InstallPath', 'installpath', 4, x'01000000'),
        (2, 5, 'Ä', 'Ä', 4, x'02000000'), (3, 5, 'ä', 'ä', 4, x'03000000');
      PRAGMA user_version = 1;
    )sql");
  }
  // The switch comes after the file is in place, so the registry meets the old store instead of
  // starting a new one.
  UseMachineRoot(old_root);
  // The stored lookup name is 'größe'. Lowering ASCII letters only would turn the asked name into
  // "grÖße" and miss it.
  EXPECT_TRUE(RegKeyExists(kHklm, "software\\LUMACOR\\GRÖßE"));
  EXPECT_EQ(RegGetValue(kHklm, "SOFTWARE\\Lumacor", "INSTALLPATH")->data, RegDwordData(1));
  // Two values that are one name now: the older answers, and neither is lost.
  EXPECT_EQ(RegGetValue(kHklm, "SOFTWARE\\Lumacor", "ä")->data, RegDwordData(2));
  EXPECT_EQ(ValueNames(kHklm, "SOFTWARE\\Lumacor"),
            (std::vector<std::string>{"InstallPath", "Ä", "ä"}));
  // "ß" is not "SS", so this names a key that does not exist yet; the next call creates it beside
  // the old one.
  ASSERT_EQ(RegSetValue(kHklm, "SOFTWARE\\Lumacor\\grösse", "v", RegType::kDword, RegDwordData(1)),
            kErrorFileNotFound);
  ASSERT_EQ(RegCreateKey(kHklm, "SOFTWARE\\Lumacor\\GRÖSSE"), kErrorSuccess);
  // Both names begin with "GRÖ" in upper case; after that "S" (0x53) sorts before "ß" (0xDF).
  EXPECT_EQ(RegEnumSubkeys(kHklm, "SOFTWARE\\Lumacor"),
            (std::vector<std::string>{"GRÖSSE", "Größe"}));
}

// A new machine's registry names its Windows release as the machine's build number does.
TEST_F(Registry, NewMachineNamesTheReleaseOfItsBuild) {
  // A nullopt expects the value to be absent: build 19041 has a ReleaseId only, build 10240 has
  // neither. Build 22635 must give the same names as 22631.
  struct Case {
    const char* version;
    std::optional<std::string> display_version, release_id;
  } cases[] = {
      {R"({"major": 10, "minor": 0, "build": 19045})", "22H2", "2009"},
      {R"({"major": 10, "minor": 0, "build": 22631})", "23H2", "2009"},
      {R"({"major": 10, "minor": 0, "build": 22635})", "23H2", "2009"},  // a preview after 23H2
      {R"({"major": 10, "minor": 0, "build": 19041})", std::nullopt, "2004"},
      {R"({"major": 10, "minor": 0, "build": 17763})", std::nullopt, "1809"},
      {R"({"major": 10, "minor": 0, "build": 10240})", std::nullopt, std::nullopt},
      {R"({"major": 6, "minor": 1, "build": 7601})", std::nullopt, std::nullopt},
  };
  const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // The text of a value, or nullopt when the value is absent. It uses EXPECT, because a fatal
  // ASSERT works only in functions that return nothing.
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto value = RegGetValue(kHklm, key, name);
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, RegType::kSz) << name;
    return RegSzText(value->data);
  };
  for (const Case& c : cases) {
    testing_support::TempDir machine;
    // Written before the folder becomes the machine's root; the temporary stream closes the file
    // at the end of the statement.
    std::ofstream(machine.path() + "/machine.json")
        << R"({"windows_version": )" << c.version << "}";
    UseMachineRoot(machine.path());
    EXPECT_EQ(text("DisplayVersion"), c.display_version) << c.version;
    EXPECT_EQ(text("ReleaseId"), c.release_id) << c.version;
    // Leaves the row's folder before `machine` goes out of scope.
    UseMachineRoot(root());
  }
  // The default machine is Windows 10 22H2 (build 19045).
  EXPECT_EQ(text("DisplayVersion"), std::optional<std::string>("22H2"));
}

#endif

TEST_F(Registry, EachMachineRootHasItsOwnRegistry) {
  ASSERT_EQ(RegCreateKey(kHklm, kProductKey), kErrorSuccess);
  testing_support::TempDir other;
  UseMachineRoot(other.path());
  EXPECT_FALSE(RegKeyExists(kHklm, kProductKey));
  // A key on each side makes the check work in both directions: neither registry may show the
  // other's key.
  ASSERT_EQ(RegCreateKey(kHklm, "SOFTWARE\\OnlyHere"), kErrorSuccess);
  UseMachineRoot(root());
  EXPECT_TRUE(RegKeyExists(kHklm, kProductKey));
  EXPECT_FALSE(RegKeyExists(kHklm, "SOFTWARE\\OnlyHere"));
}

TEST_F(Registry, ThreadsWriteConcurrentlyWithoutLoss) {
  ASSERT_EQ(RegCreateKey(kHklm, kProductKey), kErrorSuccess);
  // The names run from t0_0 to t3_99 and are all different, so 4 * 100 = 400 values must exist at
  // the end.
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // Failures are only counted here and judged after the join, on the test's own thread; the
    // counter is atomic because the threads share it.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (RegSetValue(kHklm, kProductKey, name, RegType::kDword, RegDwordData(i)) != 0)
          ++failures;
        // A thread must see its own write at once, while the others are still writing to the same
        // key.
        if (!RegGetValue(kHklm, kProductKey, name)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(RegEnumValues(kHklm, kProductKey)->size(), size_t{kThreads * kEach});
}

#ifndef _WIN32
// Starts registry_writer with the key, a name prefix, a count and the path of the start file.
// Returns the child's pid, or -1 if it could not be started. The pid has to go to WaitExitCode(),
// which reaps the child.
pid_t SpawnWriter(const std::string& prefix, int count, const std::string& start_file) {
  std::string program = testing_support::BuildDir() + "/tests/platform/registry_writer";
  std::vector<std::string> args = {program, kProductKey, prefix, std::to_string(count), start_file};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  // The null pointer marks the end of the arguments for posix_spawn.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of -1, so anything but 0 is a failure.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Blocks until the child ends. A child ended by a signal has no exit code and gives -1, just as a
// failed wait does.
int WaitExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#else
// The writer as a Windows program; its process handle stands for the pid.
using pid_t = intptr_t;

// Takes the same arguments as the POSIX form, so the test below need not tell the two apart. The
// caller owns the process handle it gets and gives it up through WaitExitCode().
pid_t SpawnWriter(const std::string& prefix, int count, const std::string& start_file) {
  std::string program = testing_support::BuildDir() + "\\tests\\platform\\registry_writer.exe";
  // Windows passes one command line, not a list. The two paths are quoted and may contain blanks;
  // the key and the prefix are not, so they must have none.
  std::wstring line = win32::Wide("\"" + program + "\" " + kProductKey + " " + prefix + " " +
                                  std::to_string(count) + " \"" + start_file + "\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write to the command line, so it gets the string's own buffer. Without an
  // application name, the program is taken from the quoted start of the line.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return -1;
  }
  ::CloseHandle(info.hThread);
  return reinterpret_cast<intptr_t>(info.hProcess);
}

// Waits at most 60 seconds, so a stuck writer fails the test instead of hanging it. The handle is
// closed whatever the outcome, so a process can be waited for only once.
int WaitExitCode(pid_t pid) {
  HANDLE process = reinterpret_cast<HANDLE>(pid);
  DWORD code = 0;
  bool ended = ::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0 &&
               ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  // A timeout or an unreadable code gives -1, which the test tells from the expected 0.
  return ended ? static_cast<int>(code) : -1;
}
#endif

TEST_F(Registry, TwoProcessesWriteTheSameKeyAtOnceWithoutLoss) {
  constexpr int kEach = 500;
  // Both children open a registry file that does not exist yet: creating it races as well.
  std::string start_file = root() + "/start";
  // The prefixes keep the names apart, so no write may replace one of the other process and 2 *
  // 500 = 1000 values must be there at the end.
  pid_t first = SpawnWriter("first_", kEach, start_file);
  pid_t second = SpawnWriter("second_", kEach, start_file);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // The file appears only after both writers have been started; each of them was given its path.
  std::ofstream(start_file).put('1');
  EXPECT_EQ(WaitExitCode(first), 0);
  EXPECT_EQ(WaitExitCode(second), 0);

  // The test process wrote nothing to this key, so what it reads here has come from the two
  // children.
  auto values = RegEnumValues(kHklm, kProductKey);
  ASSERT_TRUE(values.has_value());
  // A set counts a name once, so a value listed twice could not make up for a lost one.
  std::set<std::string> names;
  for (const auto& [name, value] : *values) names.insert(name);
  EXPECT_EQ(names.size(), size_t{2 * kEach});
  // Looks up samples 0, 97, 194, 291, 388 and 485 of each writer, to show that the names counted
  // are the expected ones.
  for (int i = 0; i < kEach; i += 97) {
    EXPECT_TRUE(names.count("first_" + std::to_string(i))) << i;
    EXPECT_TRUE(names.count("second_" + std::to_string(i))) << i;
  }
  // The value with the highest index must hold that index, 499, and not merely have the right
  // name.
  auto last = RegGetValue(kHklm, kProductKey, "second_" + std::to_string(kEach - 1));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->data, RegDwordData(kEach - 1));
}

}  // namespace
}  // namespace platform
