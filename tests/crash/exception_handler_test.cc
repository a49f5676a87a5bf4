#include "crash/exception_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "platform/files.h"
#include "platform/test_backend.h"
#include "support/child.h"
#include "support/tool_fixture.h"

namespace {

using testing_support::ToolTest;

// The child's exit code as Child::Wait gives it: 128 + the signal's number for a Linux child a
// signal ended.
int RunCrashChild(const std::string& mode) {
  return testing_support::RunProgram({CRASH_CHILD, mode});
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
  EXPECT_EQ(RunCrashChild("throw"), 0);
  std::vector<std::string> lines = CrashLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], CrashLinePattern(0xE06D7363u))) << lines[0];
}

// A Linux child ends by its signal; a Windows one with the exception's code, or 3 after abort().
TEST_F(ExceptionHandlerTest, FatalFaultIsLoggedAndStillEndsTheProcessWithItsSignal) {
  struct Case {
    const char* mode;
    int signal_number;
    uint32_t windows_exit_code;
    uint32_t code;
  };
  const Case cases[] = {
      {"null", SIGSEGV, 0xC0000005u, 0xC0000005u},
      {"illegal", SIGILL, 0xC000001Du, 0xC000001Du},
      {"abort", SIGABRT, 3, 0x40000015u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    platform::DeleteFile(logging::ProductTempFolder() + "\\zenvora_install.log");
    int end = RunCrashChild(c.mode);
    if (testing_support::kWin32Backend) {
      EXPECT_EQ(static_cast<uint32_t>(end), c.windows_exit_code);
    } else {
      EXPECT_EQ(end, 128 + c.signal_number);
    }
    std::vector<std::string> lines = CrashLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], CrashLinePattern(c.code))) << lines[0];
  }
}

}  // namespace
