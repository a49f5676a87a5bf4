// zenvora-machine: shows and edits the machine root named by ZENVORA_MACHINE_ROOT (or the default).
//   zenvora-machine drives
//   zenvora-machine folders
//   zenvora-machine path "C:\Some\Path"
//   zenvora-machine reg query|add|delete ...
//   zenvora-machine shutdown
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "reg_command.h"

namespace {

// Exit code 2 marks a wrong command line, apart from the 1 that a failed path lookup returns.
int Usage() {
  std::cerr
      << "usage: zenvora-machine drives | folders | path WINDOWS_PATH | reg query|add|delete ... | "
         "shutdown\n";
  return 2;
}

// Letter C is asked about as "C:\"; a drive whose free space cannot be had shows "-".
std::string FreeText(const platform::DriveInfo& d) {
  auto free = platform::FreeBytesAvailable(std::string(1, d.letter) + ":\\");
  return free ? std::to_string(*free) : "-";
}

int Drives() {
  const platform::MachineInfo& m = platform::Machine();
  std::printf("Machine root: %s\n", m.root.c_str());
  // The row format below must keep these widths. Its letter, colon and five spaces fill the
  // six-wide first column and the gap after it.
  std::printf("%-6s %-10s %-8s %-10s %-5s %-4s %-9s %-16s %s\n", "Drive", "FileSystem", "Bus",
              "Type", "Disk", "SSD", "ReadOnly", "FreeBytes", "HostFolder");
  for (const platform::DriveInfo& d : m.drives) {
    std::printf("%c:     %-10s %-8s %-10s %-5d %-4s %-9s %-16s %s\n", d.letter,
                d.file_system.c_str(), d.bus.c_str(), platform::DriveTypeName(d.type).c_str(),
                d.disk_number, d.solid_state ? "yes" : "no", d.read_only ? "yes" : "no",
                FreeText(d).c_str(), d.host_folder.c_str());
  }
  return 0;
}

int Folders() {
  using platform::KnownFolder;
  // The rows print in the order of this table, and the names are labels for display only.
  const std::pair<const char*, KnownFolder> folders[] = {
      {"Windows", KnownFolder::kWindows},
      {"System", KnownFolder::kSystem},
      {"ProgramFiles", KnownFolder::kProgramFiles},
      {"ProgramData", KnownFolder::kProgramData},
      {"UserProfile", KnownFolder::kUserProfile},
      {"RoamingAppData", KnownFolder::kRoamingAppData},
      {"LocalAppData", KnownFolder::kLocalAppData},
      {"Desktop", KnownFolder::kDesktop},
      {"Programs", KnownFolder::kPrograms},
      {"CommonDesktop", KnownFolder::kCommonDesktop},
      {"CommonPrograms", KnownFolder::kCommonPrograms},
  };
  for (const auto& [name, folder] : folders) {
    std::printf("%-15s %s\n", name, platform::KnownFolderPath(folder).c_str());
  }
  // The temporary folder has a call of its own instead of a KnownFolder value, so it follows the
  // loop with the same column width.
  std::printf("%-15s %s\n", "Temp", platform::TempPath().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& verb = args[0];
  if (verb == "drives" && args.size() == 1) return Drives();
  if (verb == "folders" && args.size() == 1) return Folders();
  if (verb == "path" && args.size() == 2) {
    // Only the host path goes to stdout; errors go to stderr, so a script can capture the result
    // directly.
    auto host = platform::ToHostPath(args[1]);
    if (!host) {
      // Made absolute for the message, so that a relative argument shows which drive or share it
      // led to.
      std::string full = platform::FullPath(args[1], platform::CurrentDirectory());
      if (platform::IsUncPath(full)) {
        std::cerr << "ERROR: network shares are not supported on this machine: " << full << "\n";
      } else {
        std::cerr << "ERROR: no drive of this machine holds " << full << "\n";
      }
      return 1;
    }
    std::cout << *host << "\n";
    return 0;
  }
  // The word after "reg" becomes the first argument there. A bare "reg" passes an empty list,
  // which RunRegCommand answers with its own usage text and exit code 1.
  if (verb == "reg") return RunRegCommand({args.begin() + 1, args.end()});
  if (verb == "shutdown" && args.size() == 1) {
    // Named sections and channels outlive their processes on the host; a Windows machine loses them
    // when it shuts down. Files and the registry stay.
    platform::RemoveMachineSharedObjects();
    return 0;
  }
  // Known verbs with the wrong number of words end here too, such as "drives x" or "path" alone.
  return Usage();
}
