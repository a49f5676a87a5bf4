/*
 * Runs a small crashing program as a child process and checks what its exception handler left in
 * the log and how the process ended. RunCrashChild() starts the program with one mode and waits
 * for it; CrashLines() then reads the log from the product's temp folder, and CrashLinePattern()
 * fixes the layout of the one line expected. The child must be done before the log is read, and an
 * old log must be deleted, or its lines would be counted as well.
 */
#include "crash/exception_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "platform/files.h"
#include "support/tool_fixture.h"

extern char** environ;

namespace {

using testing_support::ToolTest;

// One field is filled in, depending on how the child ended; -1 and 0 together mean that it could
// not be started.
struct ChildEnd {
  int exit_code = -1;
  int signal_number = 0;
};

ChildEnd RunCrashChild(const std::string& mode) {
  std::string program = CRASH_CHILD;
  // posix_spawn takes char* but leaves the strings alone; the null pointer ends the list.
  std::vector<char*> argv = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ChildEnd end;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal_number = WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return end;
}

class ExceptionHandlerTest : public ToolTest {
 protected:
  std::vector<std::string> CrashLines() {
    std::optional<std::string> text =
        platform::ReadWholeFile(logging::ProductTempFolder() + "\\zenvora_install.log");
    std::vector<std::string> lines;
    // A missing log gives no lines, which the size check of the tests reports.
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      if (line.find("Crash!!!") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

// The log's layout, the handler's function name, the code in decimal and a 0x address.
std::regex CrashLinePattern(uint32_t code) {
  return std::regex(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d+\.\d+\]\[ExceptionHandler\]: )"
                    R"(Crash!!!, exception code: )" +
                    std::to_string(code) + R"(, exception address: 0x[0-9a-f]+$)");
}

TEST_F(ExceptionHandlerTest, CaughtThrowIsLoggedOnceAndTheProgramCarriesOn) {
  ChildEnd end = RunCrashChild("throw");
  EXPECT_EQ(end.signal_number, 0);
  EXPECT_EQ(end.exit_code, 0);
  std::vector<std::string> lines = CrashLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], CrashLinePattern(0xE06D7363u))) << lines[0];
}

TEST_F(ExceptionHandlerTest, FatalFaultIsLoggedAndStillEndsTheProcessWithItsSignal) {
  struct Case {
    const char* mode;
    int signal_number;
    uint32_t code;
  };
  const Case cases[] = {
      {"null", SIGSEGV, 0xC0000005u},
      {"illegal", SIGILL, 0xC000001Du},
      {"abort", SIGABRT, 0x40000015u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The cases share one log file; without this the second would find two crash lines.
    platform::DeleteFile(logging::ProductTempFolder() + "\\zenvora_install.log");
    ChildEnd end = RunCrashChild(c.mode);
    EXPECT_EQ(end.signal_number, c.signal_number);
    std::vector<std::string> lines = CrashLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], CrashLinePattern(c.code))) << lines[0];
  }
}

}  // namespace
