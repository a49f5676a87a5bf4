// The disk facts of the current machine: the drive table of machine.json (file system, bus, drive
// type, disk number, solid-state flag, read-only flag, free bytes) stands in for the volume and
// disk queries; the write test writes a real file on the drive.
#include <string>

#include "env/disk_probe.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_path.h"

namespace env {
namespace {

const platform::DriveInfo* Drive(char letter) { return platform::Machine().FindDrive(letter); }

std::string Root(char letter) { return std::string(1, letter) + ":\\"; }

// What the write test writes: a fixed text of 56 characters as UTF-16 with its terminating zero.
constexpr char16_t kWriteTestText[] = u"zenvora write test: this file is deleted right away.....";
static_assert(sizeof kWriteTestText == 114);

class MachineProbe : public DiskProbe {
 public:
  std::vector<char> Letters() override {
    std::vector<char> letters;
    for (const platform::DriveInfo& d : platform::Machine().drives) letters.push_back(d.letter);
    return letters;
  }

  bool IsFixed(char letter) override {
    const platform::DriveInfo* d = Drive(letter);
    return d && d->type == platform::DriveType::kFixed;
  }

  std::optional<uint32_t> DiskNumber(char letter) override {
    const platform::DriveInfo* d = Drive(letter);
    if (!d || d->disk_number < 0) return std::nullopt;
    return static_cast<uint32_t>(d->disk_number);
  }

  // A disk is known through its volumes; the first volume on it tells what the disk is.
  std::optional<bool> IsSolidStateDisk(uint32_t disk_number) override {
    for (const platform::DriveInfo& d : platform::Machine().drives) {
      if (d.disk_number >= 0 && static_cast<uint32_t>(d.disk_number) == disk_number) {
        return d.solid_state;
      }
    }
    return std::nullopt;
  }

  bool IsUsb(char letter) override {
    const platform::DriveInfo* d = Drive(letter);
    return d && platform::EqualsNoCase(d->bus, "USB");
  }

  std::optional<std::string> FileSystem(char letter) override {
    const platform::DriveInfo* d = Drive(letter);
    if (!d || !platform::IsDirectory(Root(letter))) return std::nullopt;
    return d->file_system;
  }

  bool IsWritable(char letter) override {
    const platform::DriveInfo* d = Drive(letter);
    if (!d) return false;
    std::string root = Root(letter);
    std::optional<uint32_t> attributes = platform::GetFileAttributes(root);
    // A volume the machine marks read-only shows it on its root.
    if (!attributes || (*attributes & platform::kFileAttributeReadOnly) || d->read_only) {
      return false;
    }
    std::string path = platform::JoinPath(root, "zenvora_temp.txt");
    platform::File file = platform::File::Open(path, platform::File::Access::kWrite,
                                               platform::File::Disposition::kCreateAlways);
    if (!file.IsOpen()) return false;
    bool written = file.Write(kWriteTestText, sizeof kWriteTestText);
    file.Close();
    platform::DeleteFile(path);
    return written;
  }

  std::optional<uint64_t> FreeBytes(char letter) override {
    if (!Drive(letter)) return std::nullopt;
    return platform::FreeBytesAvailable(Root(letter));
  }
};

}  // namespace

DiskProbe& MachineDiskProbe() {
  static MachineProbe probe;
  return probe;
}

}  // namespace env
