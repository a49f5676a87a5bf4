// Captured command runs on Linux: posix_spawn with a pipe for standard output and error, standard
// input from /dev/null, and a bounded poll loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/captured_command.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_path.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

#ifndef ZENVORA_SYSTEM_PROGRAMS_DIR
#define ZENVORA_SYSTEM_PROGRAMS_DIR ""
#endif

// A folder can carry the execute bit too, hence the test for a regular file. With the error_code
// overload a path that cannot be examined counts as no program instead of throwing.
bool IsExecutableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The platform's stand-ins: ZENVORA_SYSTEM_PROGRAMS, the running executable's folder, the build's.
std::optional<std::string> FindStandIn(const std::string& name) {
  std::vector<fs::path> folders;
  if (const char* env = std::getenv("ZENVORA_SYSTEM_PROGRAMS"); env && *env) folders.push_back(env);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(self.parent_path());
  if (*ZENVORA_SYSTEM_PROGRAMS_DIR) folders.push_back(ZENVORA_SYSTEM_PROGRAMS_DIR);
  // The order of the folders is the order of preference: the first one holding an executable
  // "zenvora-wmic", for the name "wmic", wins.
  for (const fs::path& folder : folders) {
    fs::path candidate = folder / ("zenvora-" + name);
    if (IsExecutableFile(candidate)) return candidate.string();
  }
  return std::nullopt;
}

// Leaves -1 behind, so a second call does nothing and cannot close a number the system has since
// given to another file.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what the pipe holds now, in reads of at most 1023 bytes, each up to its first zero.
void Drain(int fd, std::string& text) {
  std::array<char, 1023> buffer;
  for (;;) {
    // Asking for the waiting byte count first keeps read from blocking on an empty pipe. With 2500
    // bytes waiting the reads take 1023, 1023 and 454.
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return;
    ssize_t n = ::read(fd, buffer.data(), std::min<size_t>(buffer.size(), available));
    if (n <= 0) return;
    // The buffer has no terminator of its own, so the search for a zero stops at n. A zero drops
    // only the rest of its own read; the next read is appended again.
    text.append(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace

std::optional<std::string> FindProgramForCommand(std::string_view program) {
  if (program.empty()) return std::nullopt;
  bool bare = program.find_first_of("\\/:") == std::string_view::npos;
  if (!bare) {
    auto host = ToHostPath(program);
    if (host && IsExecutableFile(*host)) return host;
    if (!EndsWithNoCase(program, ".exe")) {
      host = ToHostPath(std::string(program) + ".exe");
      if (host && IsExecutableFile(*host)) return host;
    }
    return std::nullopt;
  }
  std::string name(program);
  if (!EndsWithNoCase(name, ".exe")) name += ".exe";
  for (const char* folder : {"C:\\Windows\\System32", "C:\\Windows\\System32\\wbem"}) {
    auto host = ToHostPath(JoinPath(folder, name));
    if (host && IsExecutableFile(*host)) return host;
  }
  // The name ends in ".exe" by now, so cutting four characters is in range: "WMIC.EXE" becomes
  // "wmic".
  std::string stem = AsciiLower(name.substr(0, name.size() - 4));
  if (stem == "wmic" || stem == "dxdiag") return FindStandIn(stem);
  return std::nullopt;
}

std::optional<CapturedOutput> RunCapturedCommand(std::string_view command_line,
                                                 std::chrono::milliseconds timeout) {
  std::vector<std::string> args = SplitCrtCommandLine(command_line);
  if (args.empty()) return std::nullopt;
  std::optional<std::string> host = FindProgramForCommand(args[0]);
  if (!host) return std::nullopt;
  args[0] = *host;

  int fds[2];
  // Close-on-exec keeps the pipe's own two descriptors out of the child; it gets only the copies
  // that dup2 makes as 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  int read_fd = fds[0], write_fd = fds[1];

  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    // The 21 characters include the "=", so only this exact variable is left out. Its replacement
    // below hands the child the same machine root that this process uses.
    if (std::strncmp(*e, "ZENVORA_MACHINE_ROOT=", 21) != 0) env_texts.emplace_back(*e);
  }
  env_texts.push_back("ZENVORA_MACHINE_ROOT=" + Machine().root);
  std::vector<char*> env_ptrs, arg_ptrs;
  // The pointers lead into the strings themselves, so env_texts and args must not change from here
  // until the spawn.
  for (std::string& t : env_texts) env_ptrs.push_back(t.data());
  env_ptrs.push_back(nullptr);
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, write_fd, 2);
  pid_t pid = -1;
  int err =
      ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. While this one stayed open, the pipe could never report
  // its end to the poll below.
  CloseFd(write_fd);
  if (err != 0) {
    CloseFd(read_fd);
    return std::nullopt;
  }

  CapturedOutput out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Wait up to 50 ms for output or the end, then take what is there.
    pollfd p{read_fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    Drain(read_fd, out.text);
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // The child may have written more between the drain above and its end, so the pipe is
      // emptied once more before leaving.
      Drain(read_fd, out.text);
      out.finished = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this wait is for collecting the child, which would otherwise
      // stay a zombie. It is repeated when a signal interrupts it.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  CloseFd(read_fd);
  if (out.finished && WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

}  // namespace platform
