// A child process for tests: started with posix_spawn, its standard output readable line by line,
// killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // Starts argv[0] (a host path) with the current environment; standard output is captured.
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output without its newline; nothing after the time-out or at the end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits for the exit and returns the exit code (-1 when a signal ended it).
  int Wait();
  void Kill();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

// Runs a program to its end; returns its exit code and fills `output` with its standard output.
int RunToEnd(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace testing_support
