#include "impl_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/logger.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "state/product_paths.h"
#include "support/child.h"
#include "support/copy_file.h"

namespace impl::testing {

namespace fs = std::filesystem;

void WriteArchive(const std::string& host_path, const std::vector<ArchiveEntry>& entries) {
  archive* writer = archive_write_new();
  ASSERT_EQ(archive_write_set_format_7zip(writer), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer, host_path.c_str()), ARCHIVE_OK);
  for (const ArchiveEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    // A fixed time, so that entry times do not differ from run to run.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.kind) {
      case ArchiveEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the entry's header, so it has to be set before archive_write_header;
        // the content follows after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        // A link's target travels in the header, which is why no data is written for it below.
        archive_entry_set_symlink_utf8(entry, item.data.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (item.kind == ArchiveEntry::Kind::kFile && !item.data.empty()) {
      ASSERT_EQ(archive_write_data(writer, item.data.data(), item.data.size()),
                static_cast<la_ssize_t>(item.data.size()));
    }
    archive_entry_free(entry);
  }
  // The 7z writer finishes the file on close, so an error can surface as late as here and the
  // result is checked.
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
  archive_write_free(writer);
}

void PackFolder(const std::string& host_folder, const std::string& host_archive,
                const std::string& compression) {
  std::string output;
  int code = testing_support::RunProgram(
      {SERVICES_PROGRAM, "pack", host_folder, host_archive, "--compression", compression}, &output);
  ASSERT_EQ(code, 0) << output;
}

void InstallProgram(const std::string& host_program, const std::string& windows_path) {
  auto host = platform::ToHostPath(windows_path);
  ASSERT_TRUE(host) << windows_path;
  fs::create_directories(fs::path(*host).parent_path());
  testing_support::CopyFileOver(host_program, *host);
  fs::permissions(*host, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<nlohmann::json> FixtureRuns(const std::string& machine_root) {
  std::vector<nlohmann::json> runs;
  // Without a record file the stream yields no lines and the result is empty, which is how a test
  // sees that nothing ran.
  std::ifstream in(machine_root + "/fixture-runs.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
  }
  return runs;
}

std::vector<std::string> TreeOf(const std::string& host_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(host_folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // UTF-8 on both systems: a path's narrow form on Windows is the ANSI code page's.
    std::u8string name = fs::relative(it->path(), host_folder).generic_u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void InstallStepTest::SetUp() {
  MachineTest::SetUp();
  state::ProductPaths::Get().Init("Zenvora");
  logging::Logger::Instance().Open("zenvora_install");
  config_.data_directory = "C:\\ZenvoraData";
  config_.download_directory = "C:\\ZenvoraData\\Component";
  config_.install_directory = "C:\\Program Files\\Lumacor\\Zenvora";
  platform::CreateDirectories(config_.download_directory);
}

void InstallStepTest::TearDown() {
  // The log file lies on the machine, so it is closed before the machine is taken down.
  logging::Logger::Instance().Close();
  MachineTest::TearDown();
}

std::string InstallStepTest::LogText() {
  logging::Logger::Instance().Close();
  return platform::ReadWholeFile(logging::Logger::Instance().path()).value_or("");
}

}  // namespace impl::testing
