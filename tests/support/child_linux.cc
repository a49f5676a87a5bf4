#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// Turns a waitpid status into one number: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 =
// 137.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string ReadAll(int fd) {
  std::string text;
  // The child wrote through a duplicate that shares this descriptor's offset, so the offset stands
  // at the end of the output until it is moved back.
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  return text;
}

// args only points into argv's strings and ends in the null pointer that posix_spawn needs.
// argv[0] is used as a path, without a PATH search.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (argv.empty() || posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
    return -1;
  return pid;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, ChildOptions options) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other children; the dup2 copies on 1 and 2 lose the
  // flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (options.stderr_to_stdout) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  }
  pid_ = Spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end is open, the reader would never see the end of output.
  close(fds[1]);
  out_ = fds[0];
}

Child::~Child() {
  Kill();
  if (out_ >= 0) close(static_cast<int>(out_));
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are served before the deadline is checked: "a\nb" gives "a" even with a zero
    // time-out and leaves "b" waiting for its newline.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{static_cast<int>(out_), POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the check of the time left ends the
    // loop.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(static_cast<int>(out_), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int Child::Wait() {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  return ExitCode(status);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      reaped_ = true;
      return ExitCode(status);
    }
    if (reaped < 0) {  // reaped by someone else's waitpid
      reaped_ = true;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Child::RequestStop() { return pid_ > 0 && !reaped_ && kill(pid_, SIGTERM) == 0; }

void Child::Kill() {
  // With pid_ at -1, kill would signal every process it may reach; a reaped pid may already belong
  // to another process.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  Wait();
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  // Memory files rather than pipes: a child that fills one output while the other is read
  // cannot block.
  int out_fd = memfd_create("out", MFD_CLOEXEC), err_fd = memfd_create("err", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = Spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  int code = -1;
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    code = ExitCode(status);
  }
  if (out) *out = ReadAll(out_fd);
  if (err) *err = ReadAll(err_fd);
  close(out_fd);
  close(err_fd);
  return code;
}

std::string Executable(const std::string& built_program) { return built_program; }

std::string Shell(const std::string& command) {
  return RunProgram({"/bin/sh", "-c", command}) == 0 ? "" : "failed: " + command;
}

}  // namespace testing_support
