// The emulated Windows machine: a folder (the machine root) that holds machine.json, the drives'
// folders, the registry and the named objects. Every other platform facility works on the current
// machine, chosen by ZENVORA_MACHINE_ROOT or the default under the user's data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

enum class DriveType { kFixed, kRemovable, kRemote, kCdRom };

std::string DriveTypeName(DriveType type);  // "fixed", "removable", "remote", "cdrom"

struct DriveInfo {
  char letter = 'C';
  std::string host_folder;           // absolute host path of the drive's root
  std::string file_system = "NTFS";  // "NTFS", "ReFS", "FAT32", "exFAT", ...
  std::string bus = "SATA";          // "SATA", "NVMe", "USB", ...
  DriveType type = DriveType::kFixed;
  int disk_number = 0;
  bool solid_state = true;
  bool read_only = false;
  std::optional<uint64_t> free_bytes;  // fixed figure; otherwise the host's free space
};

struct MachineInfo {
  std::string root;  // absolute host path
  std::string user_name = "User";
  uint32_t version_major = 10;
  uint32_t version_minor = 0;
  uint32_t version_build = 19045;
  uint32_t ansi_code_page = 936;
  std::string locale = "zh-CN";
  std::vector<DriveInfo> drives;  // sorted by letter; always holds C: and Z:
  // Fixed answers for facts a test must control (processor brand, display adapters, ...), by name.
  nlohmann::json facts = nlohmann::json::object();
  // Scopes named objects (mutexes, shared memory) to this machine: hexadecimal hash of the root.
  std::string id;

  const DriveInfo* FindDrive(char letter) const;
};

// The current machine, created with defaults on first use.
const MachineInfo& Machine();
// Switches the process to another machine root (created when missing). For tests and tools.
void UseMachineRoot(const std::string& host_root);

// Unlinks the host's shared-memory objects named after the current machine (channels and
// sections that users left behind). For the owner of a machine root that is being deleted:
// nothing on the machine may still use them.
void RemoveMachineSharedObjects();
// The root that ZENVORA_MACHINE_ROOT or the default names.
std::string DefaultMachineRoot();

// Maps a Windows path of the machine to a host path, after GetFullPathNameW's rules (FullPath).
// Names are matched without regard to case, as Windows compares them; the part that does not exist
// yet keeps the case given. Nothing for a path on a drive the machine does not have, and nothing
// for UNC shares and other device paths (this machine has no network shares or devices to open).
std::optional<std::string> ToHostPath(std::string_view windows_path);
// The Windows form of a host path: on a machine drive when it lies in one, else on Z:.
std::string ToWindowsPath(std::string_view host_path);
// The current directory in Windows form.
std::string CurrentDirectory();

}  // namespace platform
