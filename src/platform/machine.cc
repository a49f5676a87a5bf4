// The current machine, whichever backend loads it.
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/machine_load.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<const MachineInfo> g_machine;

}  // namespace

namespace internal {

std::string HashHex(std::string_view text) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace internal

std::string DriveTypeName(DriveType type) {
  switch (type) {
    case DriveType::kFixed:
      return "fixed";
    case DriveType::kRemovable:
      return "removable";
    case DriveType::kRemote:
      return "remote";
    case DriveType::kCdRom:
      return "cdrom";
  }
  return "fixed";
}

const DriveInfo* MachineInfo::FindDrive(char letter) const {
  for (const DriveInfo& d : drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

// The known folders and the temporary folder exist once the machine is used (a fresh Wine prefix
// names a temporary folder that it has not made yet).
const MachineInfo& Machine() {
  std::shared_ptr<const MachineInfo> current;
  {
    std::lock_guard lock(g_mutex);
    if (g_machine) return *g_machine;
    g_machine = internal::LoadMachine(DefaultMachineRoot());
    current = g_machine;
  }
  CreateKnownFolders();
  return *current;
}

void UseMachineRoot(const std::string& host_root) {
  {
    std::lock_guard lock(g_mutex);
    // The old description stays alive: references handed out earlier must not dangle.
    static std::vector<std::shared_ptr<const MachineInfo>> retired;
    if (g_machine) retired.push_back(g_machine);
    g_machine = internal::LoadMachine(host_root);
  }
  CreateKnownFolders();
}

}  // namespace platform
