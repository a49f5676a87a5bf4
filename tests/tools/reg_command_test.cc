// Runs the built zenvora-machine as a child process on the test's machine root and checks its
// output and exit code against what reg.exe gives for the same registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/child.h"
#include "support/machine_fixture.h"

namespace {

using platform::RegRoot;
using platform::RegType;
using Bytes = std::vector<uint8_t>;

// The tests run the command as a separate process and look at its effect from two sides.
// FillProductKey writes straight to the registry through the platform functions, Reg starts the
// program with a subcommand, and the result is either its captured text or the registry read back
// through the same platform functions. Query cases compare the output byte for byte, so spacing
// and blank lines are part of what is checked. Add and delete cases mainly check what is stored
// afterwards, so a success message alone cannot make them pass.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class RegCommand : public testing_support::MachineTest {
 protected:
  // zenvora-machine reg ARGS..., with stdin empty (so that any question is answered "no").
  Outcome Reg(std::vector<std::string> args) {
    std::string program = testing_support::BuildDir() + "/tools/machine/zenvora-machine";
    // Callers pass only what follows "reg"; the program path has to come first because it is what
    // gets started.
    args.insert(args.begin(), {program, "reg"});
    Outcome outcome;
    outcome.exit_code = testing_support::RunProgram(args, &outcome.out, &outcome.err);
    return outcome;
  }

  // A product key holding one value of each type and two subkeys.
  void FillProductKey() {
    const std::string key = "SOFTWARE\\Lumacor\\Zenvora";
    // The product key is not created by name: it comes into being as the parent of these subkeys,
    // and the values below are then set on it.
    ASSERT_EQ(platform::RegCreateKey(RegRoot::kLocalMachine, key + "\\Components"), 0u);
    ASSERT_EQ(platform::RegCreateKey(RegRoot::kLocalMachine, key + "\\Store"), 0u);
    // This order is deliberately kept in the expected output of QueryListsValuesThenSubkeys:
    // values are listed as they were set, not by name, so moving a row here means moving a line
    // there. The empty name is the key's default value.
    const std::vector<std::tuple<std::string, RegType, Bytes>> values = {
        {"", RegType::kSz, platform::RegSzData("Zenvora")},
        {"InstallPath", RegType::kSz, platform::RegSzData("C:\\Program Files\\Lumacor\\Zenvora")},
        {"LauncherPath", RegType::kExpandSz, platform::RegSzData("%ProgramFiles%\\Zenvora.exe")},
        {"Version", RegType::kDword, platform::RegDwordData(2000)},
        {"Size", RegType::kQword, platform::RegQwordData(0x1234567890ULL)},
        {"Zero", RegType::kDword, platform::RegDwordData(0)},
        {"Blob", RegType::kBinary, Bytes{0x00, 0xAB, 0x0F}},
        {"Mirrors", RegType::kMultiSz, platform::RegMultiSzData({"cdn1", "cdn2"})},
    };
    // An ASSERT that fails in this helper returns from the helper alone, not from the test that
    // called it.
    for (const auto& [name, type, data] : values) {
      ASSERT_EQ(platform::RegSetValue(RegRoot::kLocalMachine, key, name, type, data), 0u) << name;
    }
  }
};

// One message covers a missing key, a missing value and a second delete of the same thing. It is
// expected on the error stream, with nothing in the normal output.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

TEST_F(RegCommand, QueryListsValuesThenSubkeys) {
  FillProductKey();
  Outcome o = Reg({"query", "HKLM\\SOFTWARE\\Lumacor\\Zenvora"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // Numbers are printed in lower-case hex without padding, so 2000 becomes 0x7d0 and 0 becomes
  // 0x0, while binary data keeps two upper-case digits a byte: 00 AB 0F gives 00AB0F. The
  // %ProgramFiles% text must come out unexpanded. Multi-string items are joined by a backslash and
  // a zero as visible characters, not by a real NUL.
  EXPECT_EQ(o.out,
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\n"
            "    (Default)    REG_SZ    Zenvora\n"
            "    InstallPath    REG_SZ    C:\\Program Files\\Lumacor\\Zenvora\n"
            "    LauncherPath    REG_EXPAND_SZ    %ProgramFiles%\\Zenvora.exe\n"
            "    Version    REG_DWORD    0x7d0\n"
            "    Size    REG_QWORD    0x1234567890\n"
            "    Zero    REG_DWORD    0x0\n"
            "    Blob    REG_BINARY    00AB0F\n"
            "    Mirrors    REG_MULTI_SZ    cdn1\\0cdn2\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\\Components\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\\Store\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(RegCommand, QueryCases) {
  FillProductKey();
  // Created in lower case through the classes root, the key later appears as "zenvora" in the
  // listing of HKLM\SOFTWARE\Classes, which shows both that the two places are one and that
  // listings use the stored spelling. A query for HKCR\Zenvora prints its header as typed instead.
  ASSERT_EQ(platform::RegCreateKey(RegRoot::kClassesRoot, "zenvora"), 0u);
  // Created as b, ä, A but expected back as A, b, ä, so the listing of Store cannot pass by
  // returning subkeys in creation order. The escaped bytes are ä in UTF-8.
  for (const char* sub : {"b", "\xC3\xA4", "A"}) {
    ASSERT_EQ(platform::RegCreateKey(RegRoot::kLocalMachine,
                                     std::string("SOFTWARE\\Lumacor\\Zenvora\\Store\\") + sub),
              0u);
  }
  // A name with letters outside ASCII, so that looking it up in another case needs more than ASCII
  // case folding. The answer must show the stored spelling, not the one asked for.
  ASSERT_EQ(platform::RegSetValue(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora",
                                  "\xC3\x9Cn\xC3\xAF", RegType::kDword, platform::RegDwordData(7)),
            0u);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The header spells the root out in full even when the query used HKLM, and a blank line comes
  // before it.
  const std::string kHead = "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\n";
  const std::string kKey = "HKLM\\SOFTWARE\\Lumacor\\Zenvora";
  // The upper-case QUERY, the "-V" switch and the trailing backslash in one case must give the
  // same header as the plain form. A lookup of "size" prints "Size". The failing cases separate a
  // key that does not exist, which is not found, from a root that does not exist, which is an
  // invalid name.
  const std::vector<Case> cases = {
      {{"query", kKey, "/v", "Version"}, 0, kHead + "    Version    REG_DWORD    0x7d0\n\n", ""},
      {{"query", kKey, "/v", "size"}, 0, kHead + "    Size    REG_QWORD    0x1234567890\n\n", ""},
      {{"query", kKey, "/v", "LauncherPath"},
       0,
       kHead + "    LauncherPath    REG_EXPAND_SZ    %ProgramFiles%\\Zenvora.exe\n\n",
       ""},
      {{"query", kKey, "/v", "Blob"}, 0, kHead + "    Blob    REG_BINARY    00AB0F\n\n", ""},
      {{"query", kKey, "/v", "Mirrors"},
       0,
       kHead + "    Mirrors    REG_MULTI_SZ    cdn1\\0cdn2\n\n",
       ""},
      {{"query", kKey, "/ve"}, 0, kHead + "    (Default)    REG_SZ    Zenvora\n\n", ""},
      {{"QUERY", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\\", "-V", "Zero"},
       0,
       kHead + "    Zero    REG_DWORD    0x0\n\n",
       ""},
      // A key without values: no header; one without a default value still answers /ve, without
      // the blank line that ends a value that is set. Subkeys end the output.
      {{"query", "HKCR\\Zenvora"}, 0, "\n", ""},
      {{"query", "HKCR\\Zenvora", "/ve"},
       0,
       "\nHKEY_CLASSES_ROOT\\Zenvora\n    (Default)    REG_SZ    (value not set)\n",
       ""},
      {{"query", "HKLM\\SOFTWARE\\Classes"},
       0,
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\zenvora\n",
       ""},
      {{"query", "HKLM\\SOFTWARE\\Lumacor\\Zenvora\\Store"},
       0,
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\\Store\\A\n"
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\\Store\\b\n"
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumacor\\Zenvora\\Store\\\xC3\xA4\n",
       ""},
      {{"query", kKey, "/v", "\xC3\xBCNÏ"},  // "üNÏ" finds "Ünï"
       0,
       kHead + "    \xC3\x9Cn\xC3\xAF    REG_DWORD    0x7\n\n",
       ""},
      {{"query", kKey, "/v", "Missing"}, 1, "", kNotFound},
      {{"query", "HKLM\\SOFTWARE\\Lumacor\\Missing"}, 1, "", kNotFound},
      {{"query", "HKCU\\SOFTWARE\\Lumacor\\Zenvora"}, 1, "", kNotFound},
      {{"query", "HKXX\\SOFTWARE"}, 1, "", "ERROR: Invalid key name.\n"},
      {{"query", kKey, "/d", "x"},
       1,
       "",
       "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
  };
  // The checks in the loop are EXPECTs, so one wrong case does not hide those after it; the joined
  // arguments tell which command failed.
  for (const Case& c : cases) {
    Outcome o = Reg(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(o.exit_code, c.exit_code) << shown;
    EXPECT_EQ(o.out, c.out) << shown;
    EXPECT_EQ(o.err, c.err) << shown;
  }
}

TEST_F(RegCommand, AddStoresTypedData) {
  struct Case {
    std::vector<std::string> options;
    std::string name;
    RegType type;
    Bytes data;
  };
  // Without /t the type is REG_SZ. 4294967295 is the largest number a DWORD holds, and type names
  // may be in either case. REG_NONE keeps its text as UTF-16 with a terminator, so "ab" takes six
  // bytes. Hex with an odd number of digits is padded at the front: ABC becomes 0A BC. A separator
  // at the very end of a multi-string adds no empty item.
  const std::vector<Case> cases = {
      {{"/v", "Path", "/d", "C:\\Zenvora"},
       "Path",
       RegType::kSz,
       platform::RegSzData("C:\\Zenvora")},
      {{"/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%"},
       "Exp",
       RegType::kExpandSz,
       platform::RegSzData("%TEMP%")},
      {{"/v", "Dec", "/t", "REG_DWORD", "/d", "4294967295"},
       "Dec",
       RegType::kDword,
       platform::RegDwordData(0xFFFFFFFF)},
      {{"/v", "Hex", "/t", "reg_dword", "/d", "0x7D0"},
       "Hex",
       RegType::kDword,
       platform::RegDwordData(2000)},
      {{"/v", "Q", "/t", "REG_QWORD", "/d", "0xffffffffffffffff"},
       "Q",
       RegType::kQword,
       platform::RegQwordData(UINT64_MAX)},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00fF10"},
       "Bin",
       RegType::kBinary,
       Bytes{0, 0xFF, 0x10}},
      {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
       "Multi",
       RegType::kMultiSz,
       platform::RegMultiSzData({"a", "b"})},
      {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y"},
       "Sep",
       RegType::kMultiSz,
       platform::RegMultiSzData({"x", "y"})},
      {{"/ve", "/d", "Zenvora class"}, "", RegType::kSz, platform::RegSzData("Zenvora class")},
      {{"/v", "None", "/t", "REG_NONE", "/d", "ab"},
       "None",
       RegType::kNone,
       Bytes{'a', 0, 'b', 0, 0, 0}},
      {{"/v", "Odd", "/t", "REG_BINARY", "/d", "ABC"}, "Odd", RegType::kBinary, Bytes{0x0A, 0xBC}},
      {{"/v", "Trail", "/t", "REG_MULTI_SZ", "/d", "a\\0b\\0"},
       "Trail",
       RegType::kMultiSz,
       platform::RegMultiSzData({"a", "b"})},
  };
  // Nothing in this test creates the key beforehand, so the first add has to create it along with
  // its value.
  const std::string key = "HKCU\\Software\\Lumacor\\New";
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add", key};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // With stdin empty a question would count as "no", so /f keeps a prompt from deciding the
    // result.
    args.push_back("/f");
    Outcome o = Reg(args);
    EXPECT_EQ(o.exit_code, 0) << c.name << ": " << o.err;
    EXPECT_EQ(o.out, "The operation completed successfully.\n");
    auto value = platform::RegGetValue(RegRoot::kCurrentUser, "Software\\Lumacor\\New", c.name);
    // This has to stop the test, since the next two lines look inside the optional.
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(value->type, c.type) << c.name;
    EXPECT_EQ(value->data, c.data) << c.name;
  }
}

TEST_F(RegCommand, AddRefusesBadDataAndAsksBeforeOverwriting) {
  const std::string key = "HKLM\\SOFTWARE\\Lumacor";
  // 4294967296 is one more than a DWORD can hold, and 12abc begins as a number but does not end as
  // one. Empty items are refused at the start and in the middle of a multi-string, unlike the
  // trailing separator that AddStoresTypedData accepts.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"/t", "REG_DWORD", "/d", "4294967296"},
           {"/t", "REG_DWORD", "/d", "-1"},
           {"/t", "REG_DWORD", "/d", "12abc"},
           {"/t", "REG_DWORD"},  // no data for a number
           {"/t", "REG_BINARY", "/d", "zz"},
           {"/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},  // an empty text in the middle
           {"/t", "REG_MULTI_SZ", "/s", "#", "/d", "#a"},
           {"/t", "REG_LINK", "/d", "x"},
       }) {
    // The rows share the one name "Bad", which no row may manage to store; a value that got
    // through would also fail the absence check of the rows after it.
    std::vector<std::string> args = {"add", key, "/v", "Bad"};
    args.insert(args.end(), bad.begin(), bad.end());
    args.push_back("/f");
    std::string shown;
    for (const std::string& word : bad) shown += word + " ";
    Outcome o = Reg(args);
    EXPECT_EQ(o.exit_code, 1) << shown;
    EXPECT_FALSE(
        platform::RegGetValue(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor", "Bad").has_value())
        << shown;
  }

  ASSERT_EQ(Reg({"add", key, "/v", "Keep", "/t", "REG_DWORD", "/d", "1", "/f"}).exit_code, 0);
  // The lower-case name must be recognised as the existing "Keep", or there would be nothing to
  // ask about. Without /f and without an answer the old data, 1, has to survive.
  Outcome asked =
      Reg({"add", key, "/v", "keep", "/t", "REG_DWORD", "/d", "2"});  // stdin says nothing
  EXPECT_NE(asked.out.find("overwrite"), std::string::npos) << asked.out;
  EXPECT_EQ(platform::RegGetValue(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor", "Keep")->data,
            platform::RegDwordData(1));
}

TEST_F(RegCommand, DeleteRemovesAValueOrTheWholeTree) {
  FillProductKey();
  // A key two levels below the deleted one, so that removing only the direct subkeys would not be
  // enough.
  ASSERT_EQ(
      platform::RegCreateKey(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora\\Store\\Deep"),
      0u);
  // A sibling that must still be there at the end, which shows that the delete stops at the named
  // key.
  ASSERT_EQ(platform::RegCreateKey(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Other"), 0u);
  const std::string key = "HKLM\\SOFTWARE\\Lumacor\\Zenvora";

  EXPECT_EQ(Reg({"delete", key, "/v", "version", "/f"}).exit_code, 0);
  EXPECT_FALSE(
      platform::RegGetValue(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora", "Version"));
  // Depends on the delete just above: the value is gone by now, so the same request is refused.
  EXPECT_EQ(Reg({"delete", key, "/v", "Version", "/f"}).err, kNotFound);
  EXPECT_EQ(Reg({"delete", key, "/ve", "/f"}).exit_code, 0);
  EXPECT_FALSE(platform::RegGetValue(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora", ""));

  // This has to run before the forced delete, while the tree still exists and its survival means
  // something.
  Outcome unconfirmed = Reg({"delete", key});  // nothing on stdin: not confirmed
  EXPECT_NE(unconfirmed.out.find("Permanently delete"), std::string::npos) << unconfirmed.out;
  EXPECT_TRUE(platform::RegKeyExists(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora"));

  Outcome o = Reg({"delete", key, "/f"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_FALSE(platform::RegKeyExists(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor\\Zenvora"));
  EXPECT_EQ(platform::RegEnumSubkeys(RegRoot::kLocalMachine, "SOFTWARE\\Lumacor"),
            std::vector<std::string>{"Other"});

  Outcome missing = Reg({"delete", key, "/f"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, kNotFound);
  // The refusal concerns a key directly under the root, and /f does not override it.
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE", "/f"}).err, "ERROR: Access is denied.\n");
}

}  // namespace
