// Child processes for tests: one that runs alongside the test (its standard output readable line
// by line, killed and reaped when the object goes), one run to its end with its outputs captured,
// and a shell command line. posix_spawn on Linux (child_linux.cc), CreateProcessW on Windows
// (child_win.cc).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildOptions {
  bool stderr_to_stdout = false;  // else the test's own standard error
  std::string stderr_path;        // when set, standard error goes to this file instead
};

class Child {
 public:
  // Starts argv[0] (a host path, see Executable) with the current environment and an empty
  // standard input; standard output is captured.
  explicit Child(const std::vector<std::string>& argv, ChildOptions options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output without its newline; nothing after the time-out or at the end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads lines until one contains `text`; false at the end or after the time-out.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the exit: the exit code, 128 + the signal's number when a signal ended it, -1 when
  // the child never started or was already reaped.
  int Wait();
  // The same, once the child has ended within `timeout`; nothing while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Asks the child to stop as a person would: SIGTERM on Linux; on Windows the child's stop
  // event (platform/stop_request.h), which the child must have made. False when that failed.
  bool RequestStop();
  void Kill();

 private:
  pid_t pid_ = -1;
  intptr_t process_ = 0;  // the process handle on Windows
  intptr_t out_ = -1;     // the read end of the output pipe: a descriptor or a handle
  std::string buffer_;
  bool reaped_ = false;
};

// Runs a program to its end with an empty standard input; returns its exit code as Child::Wait
// does and fills `out` and `err` with what it wrote.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr);

// Output text with "\r\n" made "\n": a Windows program's text-mode standard output writes "\r\n".
inline std::string UnixLineEnds(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The host path of a program built by the project, named without its suffix ("…/zenvora-ipc"):
// on Windows with ".exe" and backslashes.
std::string Executable(const std::string& built_program);

// Runs a command line through /bin/sh (cmd.exe on Windows): "" when it exits 0, else "failed: " and
// the command, so that ASSERT_EQ(Shell(...), "") names what failed.
std::string Shell(const std::string& command);

}  // namespace testing_support
