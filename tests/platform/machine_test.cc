/*
 * Checks the platform layer's picture of a Windows machine: its drives and known folders, the
 * mapping between Windows and host paths, and the file calls that take Windows paths. The fixture
 * gives a test its machine root, and machine.json in that root can change the drives and the user.
 * Tests of emulated details skip the Win32 backend, where the real system answers; the others hold
 * for either backend. Failed calls show as a false or empty result, with the Windows error code in
 * LastError() or, for file handles, in the handle itself.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using MachineRoot = testing_support::MachineTest;

TEST_F(MachineRoot, FreshRootHasDefaultsDrivesAndKnownFolders) {
  SKIP_ON_WIN32("user, version, code page and drives are the system's, not machine.json's");
  const MachineInfo& m = Machine();
  EXPECT_EQ(m.root, root());
  EXPECT_TRUE(fs::exists(fs::path(root()) / "machine.json"));
  EXPECT_EQ(m.version_build, 19045u);
  EXPECT_EQ(m.ansi_code_page, 936u);
  ASSERT_NE(m.FindDrive('C'), nullptr);
  // The emulated C: is a plain folder under the root, so what a test writes to C: stays inside its
  // own root.
  EXPECT_EQ(m.FindDrive('C')->host_folder, root() + "/drive_c");
  EXPECT_EQ(m.FindDrive('C')->file_system, "NTFS");
  ASSERT_NE(m.FindDrive('Z'), nullptr);
  // Z: stands for the host's own file system ("Z:\tmp" is /tmp in the mapping test), and it must
  // not pass for a fixed disk.
  EXPECT_NE(m.FindDrive('Z')->type, DriveType::kFixed);

  // The trailing backslash is part of the result, so a file name can be appended directly.
  EXPECT_EQ(TempPath(), "C:\\Users\\User\\AppData\\Local\\Temp\\");
  for (auto folder :
       {KnownFolder::kProgramFiles, KnownFolder::kProgramData, KnownFolder::kRoamingAppData,
        KnownFolder::kLocalAppData, KnownFolder::kDesktop, KnownFolder::kCommonPrograms}) {
    EXPECT_TRUE(IsDirectory(KnownFolderPath(folder))) << KnownFolderPath(folder);
  }
  EXPECT_TRUE(fs::is_directory(root() + "/drive_c/Users/User/AppData/Local/Temp"));
}

// What every backend gives a fresh machine, emulated or real: a fixed C: drive with a file system,
// the known folders and the temporary folder in place, nothing for a drive it does not have.
TEST_F(MachineRoot, DrivesAndKnownFoldersAreThere) {
  const DriveInfo* c = Machine().FindDrive('C');
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, DriveType::kFixed);
  EXPECT_FALSE(c->file_system.empty());
  EXPECT_EQ(Machine().FindDrive('Q'), nullptr);
  EXPECT_FALSE(ToHostPath("Q:\\nowhere"));
  // The folder need not exist: the answer is for the drive that the path names. An empty result
  // counts as 0 and fails the check.
  EXPECT_TRUE(FreeBytesAvailable("C:\\no\\such\\folder").value_or(0) > 0);

  const std::string temp = TempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_TRUE(IsDirectory(temp)) << temp;
  for (auto folder :
       {KnownFolder::kWindows, KnownFolder::kProgramFiles, KnownFolder::kProgramData,
        KnownFolder::kUserProfile, KnownFolder::kRoamingAppData, KnownFolder::kLocalAppData,
        KnownFolder::kDesktop, KnownFolder::kPrograms, KnownFolder::kCommonPrograms}) {
    const std::string path = KnownFolderPath(folder);
    EXPECT_EQ(DriveLetter(path), 'C') << path;
    EXPECT_TRUE(IsDirectory(path)) << path;
  }
}

TEST_F(MachineRoot, MachineJsonOverridesDrivesAndUser) {
  SKIP_ON_WIN32("drives and user are the system's, not machine.json's");
  // D: names its own host folder, which is taken relative to the root; C: gives only its letter
  // and relies on defaults for the rest.
  UseMachineJson(R"({"user_name": "alice",
    "drives": [{"letter": "C"}, {"letter": "D", "host": "data", "bus": "NVMe", "disk_number": 1,
                "solid_state": false, "free_bytes": 12345}]})");
  const MachineInfo& m = Machine();
  EXPECT_EQ(m.user_name, "alice");
  ASSERT_NE(m.FindDrive('D'), nullptr);
  EXPECT_EQ(m.FindDrive('D')->host_folder, root() + "/data");
  EXPECT_EQ(m.FindDrive('D')->bus, "NVMe");
  EXPECT_FALSE(m.FindDrive('D')->solid_state);
  // The configured figure is reported as it is, whatever the host has free, and even for a path
  // that was not created.
  EXPECT_EQ(FreeBytesAvailable("D:\\anything"), 12345u);
  EXPECT_EQ(KnownFolderPath(KnownFolder::kDesktop), "C:\\Users\\alice\\Desktop");
}

TEST_F(MachineRoot, PathMappingBothWays) {
  SKIP_ON_WIN32("a Windows path is its own host path: there is no mapping to check");
  EXPECT_EQ(Host("C:\\Windows"), root() + "/drive_c/Windows");
  // Existing names match without regard to case; new names keep the case given.
  EXPECT_EQ(Host("c:\\program files\\NewFolder\\x.txt"),
            root() + "/drive_c/Program Files/NewFolder/x.txt");
  EXPECT_EQ(Host("Z:\\tmp"), "/tmp");
  // The prefix goes and ".." is resolved before the mapping, so this is simply C:\Users.
  EXPECT_EQ(Host("\\\\?\\C:\\Windows\\..\\Users"), root() + "/drive_c/Users");
  EXPECT_FALSE(ToHostPath("Q:\\nowhere"));

  // The file Windows would open: dots and spaces at the ends of names go, prefixes name the same
  // file; UNC shares and other devices are not on this machine and never land on C:.
  EXPECT_EQ(Host("C:\\Windows\\System32.\\drivers. . "),
            root() + "/drive_c/Windows/System32/drivers");
  EXPECT_EQ(Host("\\\\.\\C:\\Windows"), root() + "/drive_c/Windows");
  // Each of these must give no path at all. Dropping the server or device part and mapping the
  // rest would turn \\server\share\Windows into the machine's own Windows folder. The ".." steps
  // cannot climb out of the share, and a name made of dots alone has nothing left once its
  // trailing dots are gone.
  for (const char* elsewhere : {"\\\\server\\share\\Windows", "\\\\server\\share\\..\\..\\Windows",
                                "\\\\?\\UNC\\server\\share\\x", "//server/share/x",
                                "\\\\.\\pipe\\x", "\\\\?\\Volume{0}\\x", "C:\\...\\x"}) {
    EXPECT_FALSE(ToHostPath(elsewhere)) << elsewhere;
  }

  EXPECT_EQ(ToWindowsPath(root() + "/drive_c/Program Files"), "C:\\Program Files");
  // The drive's own folder must come back with the backslash: "C:" alone would mean the current
  // folder on C: to Windows.
  EXPECT_EQ(ToWindowsPath(root() + "/drive_c"), "C:\\");
  // A host path outside drive_c falls to Z:, with its slashes turned.
  EXPECT_EQ(ToWindowsPath("/usr/bin/env"), "Z:\\usr\\bin\\env");
}

TEST_F(MachineRoot, FileOperations) {
  ASSERT_TRUE(CreateDirectories("C:\\a\\b\\c"));
  EXPECT_TRUE(IsDirectory("C:\\A\\B"));
  ASSERT_TRUE(WriteWholeFile("C:\\a\\b\\c\\f.txt", "hello"));
  EXPECT_EQ(FileSize("C:\\a\\b\\c\\f.txt"), 5u);
  EXPECT_EQ(ReadWholeFile("C:\\A\\B\\C\\F.TXT"), "hello");
  EXPECT_TRUE(CreationTime("C:\\a\\b\\c\\f.txt").value_or(0) > 116444736000000000ULL);

  // A read-only file refuses deletion, as on Windows.
  ASSERT_TRUE(SetReadOnly("C:\\a\\b\\c\\f.txt", true));
  EXPECT_TRUE(*GetFileAttributes("C:\\a\\b\\c\\f.txt") & kFileAttributeReadOnly);
  EXPECT_FALSE(DeleteFile("C:\\a\\b\\c\\f.txt"));
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  // Cleared again so that the file can be replaced and the tree removed below.
  ASSERT_TRUE(SetReadOnly("C:\\a\\b\\c\\f.txt", false));

  ASSERT_TRUE(WriteWholeFile("C:\\a\\g.txt", "new"));
  // The target exists with other content: the move replaces it and leaves no source behind.
  EXPECT_TRUE(MoveFileReplace("C:\\a\\g.txt", "C:\\a\\b\\c\\f.txt"));
  EXPECT_EQ(ReadWholeFile("C:\\a\\b\\c\\f.txt"), "new");
  EXPECT_FALSE(PathExists("C:\\a\\g.txt"));

  auto list = ListFolder("C:\\a\\b\\c");
  ASSERT_TRUE(list);
  // The one entry is the file, with 3 bytes for "new"; "." and ".." are not listed.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "f.txt");
  EXPECT_EQ((*list)[0].size, 3u);

  EXPECT_TRUE(RemoveTree("C:\\a"));
  EXPECT_FALSE(PathExists("C:\\a"));
  EXPECT_FALSE(DeleteFile("C:\\a\\missing"));
  EXPECT_FALSE(ReadWholeFile("C:\\missing.txt"));
  EXPECT_TRUE(FreeBytesAvailable("C:\\").value_or(0) > 0);
}

TEST_F(MachineRoot, FileHandleReadsAndWritesAtOffsets) {
  File f = File::Open("C:\\data.bin", File::Access::kReadWrite, File::Disposition::kCreateNew);
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.SetSize(1000));
  // 990 + 10 = 1000, so the write ends exactly at the size set before, and Size() must still be
  // 1000 afterwards.
  ASSERT_TRUE(f.WriteAt(990, "0123456789", 10));
  char buf[10];
  EXPECT_EQ(f.ReadAt(990, buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(f.Size(), 1000u);
  // Closed first, so that the next open fails because the file exists and not because it is in
  // use.
  f.Close();

  File again = File::Open("C:\\data.bin", File::Access::kWrite, File::Disposition::kCreateNew);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(again.error(), kErrorFileExists);
  // A missing folder on the way and a missing last name give different codes, as this open and the
  // next one show.
  File missing =
      File::Open("C:\\no\\such\\file", File::Access::kRead, File::Disposition::kOpenExisting);
  EXPECT_EQ(missing.error(), kErrorPathNotFound);
  File missing_file =
      File::Open("C:\\nofile", File::Access::kRead, File::Disposition::kOpenExisting);
  EXPECT_EQ(missing_file.error(), kErrorFileNotFound);
}

// Two writers of one log file (two installer processes) each open it for appending: every write
// lands at the end as it is then, so neither overwrites the other.
TEST_F(MachineRoot, AppendingHandlesNeverOverwriteEachOther) {
  ASSERT_TRUE(WriteWholeFile("C:\\log.txt", "head\n"));
  // Both handles are open before the first write, when the file has 5 bytes. If each kept a
  // position of its own, the first write through `second` would land at 5 and overwrite "a1".
  File first = File::Open("C:\\log.txt", File::Access::kAppend, File::Disposition::kOpenAlways);
  File second = File::Open("C:\\log.txt", File::Access::kAppend, File::Disposition::kOpenAlways);
  ASSERT_TRUE(first.IsOpen() && second.IsOpen());
  ASSERT_TRUE(first.Write("a1\n", 3));
  ASSERT_TRUE(second.Write("b1\n", 3));
  // The file has grown from 8 to 11 bytes since `first` last wrote, and "a2" must start at 11.
  ASSERT_TRUE(first.Write("a2\n", 3));
  EXPECT_EQ(ReadWholeFile("C:\\log.txt"), "head\na1\nb1\na2\n");
  File created = File::Open("C:\\new.txt", File::Access::kAppend, File::Disposition::kOpenAlways);
  EXPECT_TRUE(created.IsOpen());
}

}  // namespace
}  // namespace platform
