// What the install-step tests share: archives made by the services' pack verb or written entry by
// entry with libarchive (hostile ones included), the fixture programs installed under Windows
// names, the run records they leave, and a machine with the installer log open.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "platform/test_backend.h"
#include "support/machine_fixture.h"

namespace impl::testing {

struct ArchiveEntry {
  enum class Kind { kFile, kFolder, kSymlink };
  std::string name;
  std::string data;  // file content, or the link's target
  Kind kind = Kind::kFile;
  mode_t mode = 0644;
};

// Writes a 7z archive of the entries, names exactly as given, with libarchive's writer.
void WriteArchive(const std::string& host_path, const std::vector<ArchiveEntry>& entries);
// `zenvora-services pack FOLDER OUT.7z --compression C`; fails the test when it does not succeed.
// Tests about what the setup programs do store ("copy"): packing programs with LZMA is slow under
// the sanitizers.
void PackFolder(const std::string& host_folder, const std::string& host_archive,
                const std::string& compression = "lzma2");

// Copies a built program to a Windows path of the machine, executable.
void InstallProgram(const std::string& host_program, const std::string& windows_path);

// The machine root's fixture-runs.jsonl records.
std::vector<nlohmann::json> FixtureRuns(const std::string& machine_root);

// A shell link file's fields by lnkinfo's names ("Local path", "Description", ...; a text the link
// leaves out is absent): read by the independent lnkinfo on Linux (lnk_info_linux.cc), by the
// shell's own link object on Windows (lnk_info_win.cc), which has no getter for "Relative path"
// and "Drive type" (kLnkLayoutReadable).
std::map<std::string, std::string> LnkInfo(const std::string& host_path);
inline constexpr bool kLnkLayoutReadable = !testing_support::kWin32Backend;

// Every file and folder below a host folder, relative, '/'-separated, sorted.
std::vector<std::string> TreeOf(const std::string& host_folder);

// A fresh machine with the installer log open and a configuration with folders on it.
class InstallStepTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Closes the log and returns what was written.
  std::string LogText();

  param::GlobalConfig config_;
};

}  // namespace impl::testing
