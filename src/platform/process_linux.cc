// Starting programs with posix_spawn. glibc (2.24 and later) spawns with CLONE_VFORK and reports a
// failed exec as posix_spawn's result, so a start that fails is known before RunProcess returns,
// also when it does not wait. Children that nobody waits for are reaped by a small detached thread
// each, so no zombies pile up and the caller never blocks.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/process_spawn_linux.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

extern char** environ;

namespace platform {
namespace internal {
namespace {

bool IsHostFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainFileWithoutExecute(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0;
}

bool HostExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ChildEnvironment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    for (const auto& [key, value] : request.environment_overrides) {
      if (text.size() > key.size() && text.compare(0, key.size(), key) == 0 &&
          text[key.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : request.environment_overrides) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return kExitTerminated;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS:
      return kExitAccessViolation;
    case SIGILL:
      return kExitIllegalInstruction;
    case SIGFPE:
      return kExitDivideByZero;
    case SIGABRT:
      return kExitAbort;
    default:
      return kExitTerminated;
  }
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

uint32_t SpawnError(const std::string& host_path, int err) {
  namespace fs = std::filesystem;
  switch (err) {
    case ENOENT:
      if (!IsHostFolder(fs::path(host_path).parent_path().string())) return kErrorPathNotFound;
      // The file is there but its interpreter or loader is not: not a runnable format.
      return HostExists(host_path) ? kErrorBadExeFormat : kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      // Windows has no execute bit: a plain file it cannot start is not a valid program (193).
      return IsPlainFileWithoutExecute(host_path) ? kErrorBadExeFormat : kErrorAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
      return kErrorBadExeFormat;
    case ETXTBSY:
      return kErrorSharingViolation;
    default:
      return WinErrorFromErrno(err);
  }
}

uint32_t SpawnHostProgram(const SpawnRequest& request) {
  std::vector<std::string> argv_texts{request.host_path};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = ChildEnvironment(request);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!request.host_working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, request.host_working_folder.c_str());
  }
  // The child starts with default signal handling and mask, whatever ours are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int err = posix_spawn(&pid, request.host_path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return SpawnError(request.host_path, err);

  if (!request.wait) {
    std::thread([pid] { WaitForChild(pid); }).detach();
    return 0;
  }
  int status = WaitForChild(pid);
  return status < 0 ? kExitTerminated : ExitCodeOf(status);
}

}  // namespace internal

namespace {

std::vector<std::string> ReadSelfCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    args.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

uint32_t RunProcess(std::string_view program_path, std::string_view parameters, bool wait,
                    std::string_view working_folder, int /*show_mode*/) {
  if (program_path.empty()) return kErrorFileNotFound;
  auto host = ToHostPath(program_path);
  if (!host) return kErrorPathNotFound;

  internal::SpawnRequest request;
  request.host_path = *host;
  request.wait = wait;
  if (!working_folder.empty()) {
    auto folder = ToHostPath(working_folder);
    if (!folder || !internal::IsHostFolder(*folder)) return kErrorDirectory;
    request.host_working_folder = *folder;
  }
  // The child's arguments are what it would see on Windows: its whole command line split, without
  // the program name (splitting the parameters alone would treat the first one as a program).
  std::string command_line = BuildCommandLine(program_path, parameters);
  std::vector<std::string> args = SplitCrtCommandLine(command_line);
  if (!args.empty()) args.erase(args.begin());
  request.args = std::move(args);
  request.environment_overrides = {{"ZENVORA_MACHINE_ROOT", Machine().root},
                                   {"ZENVORA_COMMAND_LINE", command_line}};
  return internal::SpawnHostProgram(request);
}

std::string ModuleFileName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : ToWindowsPath(exe.string());
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

std::string CommandLine() {
  std::vector<std::string> real = ReadSelfCmdline();
  if (!real.empty()) real.erase(real.begin());
  // The inherited text is trusted only when it still describes our arguments: a program that our
  // child started some other way inherits the variable too.
  if (const char* env = std::getenv("ZENVORA_COMMAND_LINE"); env && *env) {
    std::vector<std::string> given = SplitCrtCommandLine(env);
    if (!given.empty()) given.erase(given.begin());
    if (given == real) return env;
  }
  std::string parameters;
  for (const std::string& arg : real) {
    if (!parameters.empty()) parameters += ' ';
    parameters += QuoteArgument(arg);
  }
  return BuildCommandLine(ModuleFileName(), parameters);
}

bool ProcessElevated() {
  if (const char* env = std::getenv("ZENVORA_ELEVATED"); env && *env)
    return std::string(env) != "0";
  return ::geteuid() == 0;
}

}  // namespace platform
