// The machine's process list from /proc. A process belongs to the machine when its executable lies
// on one of the machine's own drives, or when it was started with the machine's root in its
// environment (programs started through RunProcess are). Z: maps the whole host, so it does not
// count: otherwise every host process would belong to every machine.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string ReadProcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state letter of /proc/<pid>/stat: after the last ')' that closes the command name.
char ProcessState(const std::string& proc_dir) {
  std::string stat = ReadProcFile(proc_dir + "/stat");
  size_t close = stat.rfind(')');
  return (close == std::string::npos || close + 2 >= stat.size()) ? '?' : stat[close + 2];
}

std::string Normal(const std::string& host_path) {
  std::string text = fs::path(host_path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool Inside(const std::string& path, const std::string& base) {
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
         path[base.size()] == '/';
}

// The kernel reports executables by their real path, so a drive reached through a symbolic link
// (a machine root under a linked temporary folder) is compared in its real form as well.
struct DriveFolders {
  std::string folder;
  std::string real;
};

std::vector<DriveFolders> MachineDriveFolders(const MachineInfo& machine) {
  std::vector<DriveFolders> out;
  for (const DriveInfo& d : machine.drives) {
    if (d.letter == 'Z') continue;
    std::error_code ec;
    std::string real = fs::weakly_canonical(d.host_folder, ec).string();
    out.push_back({d.host_folder, ec ? d.host_folder : real});
  }
  return out;
}

// The executable's path in the drive's own spelling when it lies on a machine drive.
std::optional<std::string> OnMachineDrive(const std::vector<DriveFolders>& drives,
                                          const std::string& exe) {
  for (const DriveFolders& d : drives) {
    if (Inside(exe, d.folder)) return exe;
    if (Inside(exe, d.real)) return d.folder + exe.substr(d.real.size());
  }
  return std::nullopt;
}

bool StartedWithRoot(const std::string& proc_dir, const std::string& root) {
  std::string env = ReadProcFile(proc_dir + "/environ");
  const std::string key = "ZENVORA_MACHINE_ROOT=";
  size_t start = 0;
  while (start < env.size()) {
    size_t end = env.find('\0', start);
    if (end == std::string::npos) end = env.size();
    std::string_view entry(env.data() + start, end - start);
    if (entry.substr(0, key.size()) == key) {
      std::string value(entry.substr(key.size()));
      return !value.empty() && Normal(value) == root;
    }
    start = end + 1;
  }
  return false;
}

std::optional<ProcessEntry> MachineProcess(const MachineInfo& machine,
                                           const std::vector<DriveFolders>& drives, uint32_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::error_code ec;
  std::string exe = fs::read_symlink(dir + "/exe", ec).string();
  if (ec || exe.empty()) return std::nullopt;  // a kernel thread, or not ours to inspect
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() &&
      exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  char state = ProcessState(dir);
  if (state == 'Z' || state == 'X' || state == '?') return std::nullopt;
  auto on_drive = OnMachineDrive(drives, exe);
  if (!on_drive && !StartedWithRoot(dir, machine.root)) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.exe_path = ToWindowsPath(on_drive.value_or(exe));
  entry.exe_file = FileName(entry.exe_path);
  return entry;
}

std::optional<uint32_t> ParsePid(const char* name) {
  uint64_t value = 0;
  if (!*name) return std::nullopt;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return value == 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(value));
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  const MachineInfo& machine = Machine();
  std::vector<DriveFolders> drives = MachineDriveFolders(machine);
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    auto pid = ParsePid(entry->d_name);
    if (!pid) continue;
    if (auto process = MachineProcess(machine, drives, *pid)) out.push_back(std::move(*process));
  }
  ::closedir(proc);
  return out;
}

std::vector<ProcessEntry> FindProcessesByName(std::string_view exe_name) {
  std::vector<ProcessEntry> out;
  for (ProcessEntry& entry : ListProcesses()) {
    if (EqualsNoCase(entry.exe_file, exe_name)) out.push_back(std::move(entry));
  }
  return out;
}

bool TerminateProcess(uint32_t pid, uint32_t /*exit_code*/) {
  // A pid beyond int would turn into a process group or "every process" for kill().
  if (pid == 0 || pid > INT_MAX) return false;
  // Through a pidfd, so the check and the signal reach the same process even if the pid is reused.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return false;
  const MachineInfo& machine = Machine();
  bool ok = MachineProcess(machine, MachineDriveFolders(machine), pid).has_value() &&
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
  ::close(pidfd);
  return ok;
}

}  // namespace platform
