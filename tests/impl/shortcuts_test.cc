// Shell link files: the exact bytes of one link (golden file), and the product's shortcuts read
// back by Debian's lnkinfo, an independent reader of the format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "impl/registration.h"
#include "impl/shell_link_format.h"
#include "impl/shortcuts.h"
#include "impl_test_support.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/child.h"

namespace impl {
namespace {

using platform::RegRoot;
using testing::LnkInfo;

constexpr char kLauncher[] =
    "C:\\Program Files\\Lumacor\\Zenvora\\Application\\ZenvoraLauncher.exe";

// Every field is a fixed value, so the serialized bytes are the same on each run and machine.
// Changing one calls for a new golden file. The two times differ by 10,000,000 units of 100 ns,
// one second, so swapping them would show.
ShellLinkData GoldenLink() {
  ShellLinkData link;
  link.target_path = kLauncher;
  link.description = "Zenvora 应用商店";
  link.relative_path =
      "..\\..\\..\\Program Files\\Lumacor\\Zenvora\\Application\\ZenvoraLauncher.exe";
  link.working_dir = "C:\\Program Files\\Lumacor\\Zenvora\\Application";
  // The blank at the end is part of the expected arguments, here and in the links the product
  // creates.
  link.arguments = "--from \"2\" --launch-proc-name \"ZenvoraStore.exe\" ";
  link.icon_location = "C:\\Program Files\\Lumacor\\Zenvora\\Application\\app.ico";
  link.file_attributes = 0x20;
  link.creation_time = 133000000000000000ull;
  link.write_time = 133000000010000000ull;
  link.file_size = 1234;
  return link;
}

// Reads four bytes as a little-endian number, highest byte first: 4C 00 00 00 gives 0x4C. The cast
// to uint8_t keeps bytes from 0x80 up from being sign-extended. The caller must make sure that at
// + 3 is inside the string.
uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

TEST(ShellLinkFormat, MatchesTheGoldenFile) {
  auto bytes = SerializeShellLink(GoldenLink());
  ASSERT_TRUE(bytes);
  std::string golden_path = std::string(IMPL_TESTDATA) + "/launcher.lnk";
  std::ifstream in(golden_path, std::ios::binary);
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(*bytes, golden) << "regenerate " << golden_path << " only for a deliberate change";

  // The landmarks of the format, independent of the golden bytes.
  EXPECT_EQ(U32(*bytes, 0), 0x4Cu);
  EXPECT_EQ(bytes->substr(4, 16), std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00"
                                              "\x00\x00\x00\x46",
                                              16));
  EXPECT_EQ(U32(*bytes, 20), 0xFEu);  // LinkInfo, five texts, Unicode; no ID list
  EXPECT_EQ(U32(*bytes, 52), 1234u);
  EXPECT_EQ(U32(*bytes, 60), 1u);                 // shown normally
  EXPECT_EQ(U32(*bytes, 76 + 4), 0x24u);          // LinkInfo header with the Unicode offsets
  EXPECT_EQ(U32(*bytes, bytes->size() - 4), 0u);  // terminal block

  // An independent reader agrees.
  auto fields = LnkInfo(golden_path);
  EXPECT_EQ(fields["Local path"], kLauncher);
  EXPECT_EQ(fields["Description"], "Zenvora 应用商店");
  EXPECT_EQ(fields["Working directory"], GoldenLink().working_dir);
  EXPECT_EQ(fields["Command line arguments"], GoldenLink().arguments);
  EXPECT_EQ(fields["Icon location"], GoldenLink().icon_location);
  if (testing::kLnkLayoutReadable) {
    EXPECT_EQ(fields["Relative path"], GoldenLink().relative_path);
    EXPECT_EQ(fields["Drive type"], "Fixed (3)");
  }
}

TEST(ShellLinkFormat, TextsLongerThanTheFormatAllowsAreRefused) {
  ShellLinkData link = GoldenLink();
  // The format stores a text's length in 16 bits, at most 65535, so 70000 does not fit. The
  // serializer must return nothing rather than cut the text.
  link.arguments = std::string(70000, 'a');
  EXPECT_FALSE(SerializeShellLink(link));
}

class ShortcutTest : public testing::InstallStepTest {
 protected:
  void SetUp() override {
    InstallStepTest::SetUp();
    // The links need a real target: the file size stored in them is compared with this file's
    // size.
    testing::InstallProgram(FIXTURE_PROGRAM, kLauncher);
  }
  std::string Desktop() { return platform::KnownFolderPath(platform::KnownFolder::kDesktop); }
  std::string StartMenu() {
    return platform::KnownFolderPath(platform::KnownFolder::kCommonPrograms);
  }
  std::string LastLnk() {
    return state::ReadRegString(RegRoot::kCurrentUser, "SOFTWARE\\Lumacor\\Zenvora\\Env\\Values",
                                "LastLnk", "(none)");
  }
};

TEST_F(ShortcutTest, DesktopAndStartMenuLinksStartTheLauncherWithTheirPlace) {
  ASSERT_TRUE(CreateShortcut(CreateDesktopLink, kLinkPlaceDesktop));
  ASSERT_TRUE(CreateShortcut(CreateStartMenuLink, kLinkPlaceStartMenu));
  EXPECT_EQ(LastLnk(), "LumacorCorvane");

  const std::pair<std::string, const char*> links[] = {
      {platform::JoinPath(Desktop(), "LumacorCorvane.lnk"), "2"},
      {platform::JoinPath(StartMenu(), "LumacorCorvane.lnk"), "4"},
  };
  for (const auto& [link, place] : links) {
    SCOPED_TRACE(link);
    auto fields = LnkInfo(Host(link));
    EXPECT_EQ(fields["Local path"], kLauncher);
    EXPECT_EQ(fields["Command line arguments"],
              std::string("--from \"") + place + "\" --launch-proc-name \"ZenvoraStore.exe\" ");
    EXPECT_EQ(fields.count("Description"), 0u);
    EXPECT_EQ(fields.count("Icon location"), 0u);
    EXPECT_EQ(fields["File size"], std::to_string(*platform::FileSize(kLauncher)) + " bytes");
  }
  if (testing::kLnkLayoutReadable) {
    EXPECT_EQ(LnkInfo(Host(links[0].first))["Relative path"],
              "..\\..\\..\\Program Files\\Lumacor\\Zenvora\\Application\\ZenvoraLauncher.exe");
  }
}

TEST_F(ShortcutTest, StoredClientTypeFourNamesTheDesktopLinkOnly) {
  // The name follows the client type stored in the user's registry, so it must be set before any
  // link is made.
  ASSERT_TRUE(
      state::WriteRegQword(RegRoot::kCurrentUser, "SOFTWARE\\Lumacor\\Zenvora", "ClientType", 4));
  EXPECT_EQ(ShortcutDisplayName(), "Corvane：小游戏盒子");
  ASSERT_TRUE(CreateShortcut(CreateDesktopLink, kLinkPlaceDesktop));
  ASSERT_TRUE(CreateShortcut(CreateStartMenuLink, kLinkPlaceStartMenu));
  EXPECT_TRUE(platform::PathExists(platform::JoinPath(Desktop(), "Corvane：小游戏盒子.lnk")));
  EXPECT_TRUE(platform::PathExists(platform::JoinPath(StartMenu(), "LumacorCorvane.lnk")));
  // The Start menu link was made last, yet LastLnk still has the desktop link's name.
  EXPECT_EQ(LastLnk(), "Corvane：小游戏盒子");
}

TEST_F(ShortcutTest, AnExistingLinkIsReplacedUnlessItIsToBeKept) {
  std::string link = platform::JoinPath(Desktop(), "LumacorCorvane.lnk");
  // Plain text stands in for an old link, so a readable link afterwards proves the file was
  // replaced.
  ASSERT_TRUE(platform::WriteWholeFile(link, "not a link"));
  ASSERT_TRUE(CreateShortcut(CreateDesktopLink, kLinkPlaceDesktop));
  EXPECT_EQ(LnkInfo(Host(link))["Local path"], kLauncher);

  // The fields are target, link file, arguments, description and icon.
  ShellLinkInfo info{kLauncher, "Kept.lnk", "", "", ""};
  ASSERT_TRUE(platform::WriteWholeFile(platform::JoinPath(Desktop(), "Kept.lnk"), "mine"));
  ASSERT_TRUE(CreateDesktopLink(info, /*keep_existing=*/true));
  // link_file_path went in as a bare "Kept.lnk" and is now the full desktop path:
  // CreateDesktopLink updates the caller's struct, even when it keeps the file.
  EXPECT_EQ(platform::ReadWholeFile(info.link_file_path), "mine");
  // Keeping an existing link still makes one where there is none.
  ShellLinkInfo fresh{kLauncher, "Fresh.lnk", "", "", ""};
  ASSERT_TRUE(CreateDesktopLink(fresh, /*keep_existing=*/true));
  EXPECT_EQ(LnkInfo(Host(fresh.link_file_path))["Local path"], kLauncher);
}

TEST_F(ShortcutTest, SaveShellLinkWritesDescriptionAndIcon) {
  // SaveShellLink gets the full path of the link here, unlike the bare names passed to
  // CreateDesktopLink.
  ShellLinkInfo info{kLauncher, platform::JoinPath(Desktop(), "Store.lnk"), "--x \"1\" ",
                     "打开应用商店", "C:\\Program Files\\Lumacor\\Zenvora\\Application\\a.ico"};
  ASSERT_TRUE(SaveShellLink(info));
  auto fields = LnkInfo(Host(info.link_file_path));
  EXPECT_EQ(fields["Description"], "打开应用商店");
  EXPECT_EQ(fields["Icon location"], info.icon_path);
  EXPECT_EQ(fields["Command line arguments"], "--x \"1\" ");
  // An empty target is refused, although the link path itself has just been written successfully.
  EXPECT_FALSE(SaveShellLink({"", info.link_file_path, "", "", ""}));
}

}  // namespace
}  // namespace impl
