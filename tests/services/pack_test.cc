// The pack verb: archives that libarchive and 7-Zip both read back, with the size and MD5 the
// component list needs.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <clocale>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "services_process.h"
#include "support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Entry {
  std::string data;
  mode_t mode = 0;
  bool directory = false;
};

// Reads the whole archive into memory, keyed by member name. Directories lose their trailing
// slash, so "sub/" and "sub" give the same key. A file that cannot be opened adds a test failure
// and gives an empty map.
std::map<std::string, Entry> ListArchive(const std::string& path) {
  std::setlocale(LC_ALL, "C.UTF-8");  // or libarchive gives no non-ASCII names
  std::map<std::string, Entry> entries;
  archive* reader = archive_read_new();
  archive_read_support_format_7zip(reader);
  EXPECT_EQ(archive_read_open_filename(reader, path.c_str(), 65536), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    Entry item;
    item.mode = archive_entry_perm(entry);
    item.directory = archive_entry_filetype(entry) == AE_IFDIR;
    char buffer[65536];
    la_ssize_t got = 0;
    // The count is 0 at the end of a member and negative on an error; both end the loop.
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0)
      item.data.append(buffer, got);
    const char* name = archive_entry_pathname_utf8(entry);
    std::string text = name != nullptr ? name : "(null)";
    if (item.directory && text.ends_with('/')) text.pop_back();
    entries[text] = item;
  }
  archive_read_free(reader);
  return entries;
}

std::string Md5Sum(const std::string& path) {
  std::string out;
  testing_support::RunProgram({"/usr/bin/md5sum", path}, &out);
  // md5sum prints 32 hex digits and then the file name. Empty output gives an empty string here,
  // so the comparison fails instead of throwing.
  return out.substr(0, 32);
}

class Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archives are written beside this folder, not in it, so one round's archive does not
    // become part of what the next round packs.
    folder_ = dir_.path() + "/component";
    fs::create_directories(folder_ + "/sub/deeper");
    fs::create_directories(folder_ + "/empty");
    // The fixed seed gives the same bytes on each run, and random bytes leave the compressors
    // almost nothing to gain.
    std::mt19937 generator(3);
    random_.resize(200000);
    for (char& c : random_) c = static_cast<char>(generator());
    Write("Setup.exe", "#!/bin/sh\n", 0755);
    Write("sub/deeper/data.bin", random_, 0644);
    Write("数据.txt", "text", 0644);
  }

  void Write(const std::string& name, const std::string& data, mode_t mode) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    // The temporary stream above is closed by now. The mode is set separately because the one a
    // new file gets depends on the umask.
    chmod(path.c_str(), mode);
  }

  testing_support::TempDir dir_;
  std::string folder_;
  std::string random_;
};

TEST_F(Pack, ArchiveReadsBackWithNamesModesAndContents) {
  for (const char* compression : {"lzma2", "copy", "deflate"}) {
    SCOPED_TRACE(compression);
    std::string archive = dir_.path() + "/" + compression + ".7z";
    std::string out;
    ASSERT_EQ(testing_support::RunProgram({testing_support::ServicesProgram(), "pack", folder_,
                                           archive, "--compression", compression},
                                          &out),
              0);
    json result = json::parse(out);
    EXPECT_EQ(result["size"], fs::file_size(archive));
    EXPECT_EQ(result["md5"], Md5Sum(archive));

    std::map<std::string, Entry> entries = ListArchive(archive);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) names.push_back(name);
    // The map orders names by unsigned bytes: "S" (0x53) comes before "e" and "s", "sub" before
    // the longer names it begins, and the UTF-8 name last. Directories are expected as members of
    // their own.
    EXPECT_EQ(names, (std::vector<std::string>{"Setup.exe", "empty", "sub", "sub/deeper",
                                               "sub/deeper/data.bin", "数据.txt"}));
    EXPECT_EQ(entries["Setup.exe"].mode & 0777, 0755u);  // stays a program after unpacking
    EXPECT_EQ(entries["sub/deeper/data.bin"].data, random_);
    EXPECT_EQ(entries["数据.txt"].data, "text");
    EXPECT_TRUE(entries["empty"].directory);

    // 7-Zip agrees that the archive is sound.
    ASSERT_EQ(testing_support::RunProgram({"/usr/bin/7zz", "t", archive}, &out), 0);
    EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
  }
}

TEST_F(Pack, MissingFolderFails) {
  std::string out;
  // SetUp makes only the component folder, so "none" does not exist and the failure has to show in
  // the exit code.
  EXPECT_EQ(testing_support::RunProgram({testing_support::ServicesProgram(), "pack",
                                         dir_.path() + "/none", dir_.path() + "/x.7z"},
                                        &out),
            1);
}

}  // namespace
