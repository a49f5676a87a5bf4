// Unpacking component archives: real 7z archives of the services' pack verb, a damaged one, and
// hostile ones that try to write outside the unpack folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "global_config/install_error.h"
#include "impl/archive_extractor.h"
#include "impl/component_install.h"
#include "impl_test_support.h"
#include "platform/files.h"
#include "platform/test_backend.h"

namespace impl {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

// Both paths are derived from config_, so they are computed after the base class has set up. They
// are in the product's Windows form, and Host() turns them into host paths for std::filesystem and
// stat.
class UnzipTest : public testing::InstallStepTest {
 protected:
  void SetUp() override {
    InstallStepTest::SetUp();
    archive_ = ArchivePath(config_, "zenvora");
    folder_ = UnpackFolder(config_, "zenvora");
  }
  std::string HostArchive() { return Host(archive_); }
  // What lies in the data folder, where nothing but the unpack folder may appear.
  std::vector<std::string> DataTree() { return testing::TreeOf(Host(config_.data_directory)); }

  std::string archive_;
  std::string folder_;
};

TEST_F(UnzipTest, UnpacksAPackedFolderWithNamesModesAndContent) {
  testing_support::TempDir source;
  fs::create_directories(source.path() + "/resources/icon");
  std::ofstream(source.path() + "/Setup.exe") << "#!/bin/sh\nexit 0\n";
  fs::permissions(source.path() + "/Setup.exe", fs::perms(0755));
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  std::ofstream(source.path() + "/resources/icon/apk.ico", std::ios::binary) << big;
  std::ofstream(fs::path(source.path()) / fs::path(u8"数据.txt"))
      << "text";  // UTF-8 on Windows too
  testing::PackFolder(source.path(), HostArchive());

  // Whatever an earlier run left behind goes first.
  ASSERT_TRUE(platform::CreateDirectories(folder_));
  ASSERT_TRUE(platform::WriteWholeFile(folder_ + "\\stale.txt", "old"));
  ASSERT_TRUE(UnzipComponent(archive_, folder_, config_)) << LogText();
  EXPECT_EQ(config_.error_code, param::kErrorNone);
  EXPECT_EQ(testing::TreeOf(Host(folder_)),
            (std::vector<std::string>{"Setup.exe", "resources", "resources/icon",
                                      "resources/icon/apk.ico", "数据.txt"}));
  EXPECT_EQ(platform::ReadWholeFile(folder_ + "\\resources\\icon\\apk.ico"), big);
  EXPECT_EQ(platform::ReadWholeFile(folder_ + "\\数据.txt"), "text");
  struct stat st {};
  ASSERT_EQ(::stat(Host(folder_ + "\\Setup.exe").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "programs stay executable";
}

TEST_F(UnzipTest, DamagedArchiveFailsThreeTimesWithErrorFive) {
  testing_support::TempDir source;
  // Random letters: the packed stream is large enough to damage in its middle.
  std::mt19937 generator(5);
  // Sixteen equally likely letters carry four bits each, so 400,000 of them cannot pack much below
  // 200,000 bytes. The fixed seed gives the same data on each run, and the size check further down
  // guards this assumption.
  std::string data(400000, 'x');
  for (char& c : data) c = static_cast<char>('a' + generator() % 16);
  std::ofstream(source.path() + "/payload.bin", std::ios::binary) << data;
  testing::PackFolder(source.path(), HostArchive());
  auto size = fs::file_size(HostArchive());
  ASSERT_GT(size, 100000u);
  // The header at the end still parses; the data it describes does not.
  std::fstream file(HostArchive(), std::ios::in | std::ios::out | std::ios::binary);
  // With a size above 100,000 the overwrite starts past byte 33,000 and ends 5,000 bytes later,
  // far from the end of the file. Opening for both reading and writing keeps the existing content,
  // where writing alone would truncate it.
  file.seekp(static_cast<std::streamoff>(size / 3));
  file << std::string(5000, '\x5A');
  file.close();

  EXPECT_FALSE(UnzipComponent(archive_, folder_, config_));
  EXPECT_EQ(config_.error_code, param::kErrorExtractFailed);
  EXPECT_NE(config_.detail_code_0, 0);
  std::string log = LogText();
  size_t count = 0;
  // Searching again from at + 1 moves past the match just counted, so no occurrence is counted
  // twice.
  for (size_t at = log.find("extract file fail, error code: "); at != std::string::npos;
       at = log.find("extract file fail, error code: ", at + 1)) {
    ++count;
  }
  // Three matches stand for three failed attempts, so a change to the number of retries shows up
  // here.
  EXPECT_EQ(count, 3u) << log;
  EXPECT_FALSE(platform::PathExists(folder_)) << "no half-unpacked folder is left";
}

TEST_F(UnzipTest, NotAnArchiveAndMissingArchiveFail) {
  ASSERT_TRUE(platform::WriteWholeFile(archive_, "this is no 7z archive"));
  EXPECT_FALSE(UnzipComponent(archive_, folder_, config_));
  EXPECT_EQ(config_.error_code, param::kErrorExtractFailed);
  // Reset so that the next check cannot pass on the code left by the call above.
  config_.error_code = param::kErrorNone;
  EXPECT_FALSE(UnzipComponent(archive_ + ".missing", folder_, config_));
  EXPECT_EQ(config_.error_code, param::kErrorExtractFailed);
  EXPECT_NE(config_.detail_code_0, 0);
}

// Each hostile archive fails, and nothing appears outside the unpack folder.
TEST_F(UnzipTest, HostileEntriesFailWithoutWritingOutside) {
  testing_support::TempDir outside;
  // An absolute host path in a folder the test owns. The absolute entry aims straight at it, while
  // two of the link cases aim at its parent folder.
  const std::string escape = outside.path() + "/escaped";
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  // The deep case goes down two folders and up three, ending one above the unpack folder. A file
  // placed through a link is refused even when the link points inside, as with link to sub. In the
  // last case d/../x looks like x by its text, but d is a link to the unpack folder itself, so
  // following it and then going up lands outside.
  const std::vector<Case> cases = {
      {"dot-dot", {{"ok.txt", "a"}, {"../escaped", "x"}}},
      {"deep dot-dot", {{"a/b/../../../escaped", "x"}}},
      {"backslash dot-dot", {{"a\\..\\..\\escaped", "x"}}},
      {"absolute", {{escape, "x"}}},
      {"drive path", {{"C:\\escaped", "x"}}},
      {"symlink outside", {{"link", outside.path(), Kind::kSymlink}}},
      {"relative symlink outside", {{"link", "../../../..", Kind::kSymlink}}},
      {"symlink then file through it",
       {{"link", outside.path(), Kind::kSymlink}, {"link/escaped", "x"}}},
      {"inside symlink then file through it",
       {{"sub", "", Kind::kFolder, 0755}, {"link", "sub", Kind::kSymlink}, {"link/x", "x"}}},
      {"symlink climbing after a name",
       {{"d", ".", Kind::kSymlink}, {"l", "d/../x", Kind::kSymlink}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same archive path is rewritten for each case, so no case depends on the entries of the
    // one before.
    testing::WriteArchive(HostArchive(), c.entries);
    config_.error_code = param::kErrorNone;
    EXPECT_FALSE(UnzipComponent(archive_, folder_, config_));
    EXPECT_EQ(config_.error_code, param::kErrorExtractFailed);
    // Refused entries report exactly -1, whereas the tests for damaged and missing archives accept
    // any nonzero detail.
    EXPECT_EQ(config_.detail_code_0, -1);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // The archive and its folder are all that may remain. The unpack folder must be gone too,
    // including the harmless ok.txt that precedes the bad entry in the first case.
    EXPECT_EQ(DataTree(), (std::vector<std::string>{"Component", "Component/zenvora.7z"}));
    EXPECT_FALSE(fs::exists(Host(config_.data_directory) + "/escaped"));
  }
}

TEST_F(UnzipTest, LinksThatStayInsideAreUnpacked) {
  if (testing_support::RunningOnWine()) {
    GTEST_SKIP() << "Wine 8's CreateSymbolicLinkW makes no link and reports success";
  }
  testing::WriteArchive(HostArchive(), {{"lib", "", Kind::kFolder, 0755},
                                        {"lib/real.so", "code"},
                                        {"lib/alias.so", "real.so", Kind::kSymlink},
                                        {"bin/tool", "../lib/real.so", Kind::kSymlink}});
  ASSERT_TRUE(UnzipComponent(archive_, folder_, config_));
  // The Windows build's C++ library (libstdc++ 12 on MinGW) reads no links: there only what the
  // link leads to is checked.
  if (!testing_support::kWin32Backend) {
    EXPECT_EQ(fs::read_symlink(Host(folder_ + "\\lib\\alias.so")), "real.so");
  }
  EXPECT_EQ(platform::ReadWholeFile(folder_ + "\\lib\\alias.so"), "code");
  EXPECT_EQ(platform::ReadWholeFile(folder_ + "\\bin\\tool"), "code");
}

// The machine's folders may be reached through host links (a linked home or temporary folder);
// only links inside the unpack folder count.
TEST_F(UnzipTest, DataFolderBehindAHostLinkStillUnpacks) {
  SKIP_ON_WIN32(
      "about the emulated machine's folders reached through host links; the Windows "
      "build's C++ library makes no links");
  std::string data = Host(config_.data_directory);
  fs::rename(data, data + "-real");
  fs::create_directory_symlink(data + "-real", data);
  testing::WriteArchive(HostArchive(), {{"a/b.txt", "b"}});
  ASSERT_TRUE(UnzipComponent(archive_, folder_, config_)) << LogText();
  EXPECT_EQ(platform::ReadWholeFile(folder_ + "\\a\\b.txt"), "b");
}

// Needs no machine or configuration, so missing 7z support shows here by itself and not just as
// failures of the unpacking tests.
TEST(ArchiveLibrary, Reads7z) { EXPECT_TRUE(CanRead7z()); }

}  // namespace
}  // namespace impl
