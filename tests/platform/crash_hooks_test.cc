// The exception observers, seen from outside: the fixture child installs observers that print
// each exception, then throws or faults; its output is captured.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "child_process.h"
#include "platform/captured_command.h"
#include "platform/crash_hooks.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace {

using namespace std::chrono_literals;

class CrashHooksTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing_support::InstallChild("C:\\Zenvora Tools\\crasher.exe");
  }
  platform::CapturedOutput Run(const std::string& mode) {
    auto out = platform::RunCapturedCommand(
        "\"C:\\Zenvora Tools\\crasher.exe\" --crash=" + mode + " --print=survived", 60s);
    EXPECT_TRUE(out);
    EXPECT_TRUE(out && out->finished);
    return out.value_or(platform::CapturedOutput{});
  }
};

// The lines of one kind with their codes; every address must be set.
std::vector<uint32_t> Codes(const std::string& text, const std::string& kind) {
  std::vector<uint32_t> codes;
  std::regex line(kind + " (\\d+) 0x([0-9a-f]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    EXPECT_NE(std::stoull((*it)[2].str(), nullptr, 16), 0u) << text;
    codes.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str())));
  }
  return codes;
}

TEST_F(CrashHooksTest, CaughtThrowIsShownOnceAndStaysCaught) {
  platform::CapturedOutput out = Run("throw");
  EXPECT_EQ(Codes(out.text, "throw"), std::vector<uint32_t>{platform::kExceptionCpp}) << out.text;
  EXPECT_TRUE(Codes(out.text, "fatal").empty()) << out.text;
  EXPECT_NE(out.text.find("caught"), std::string::npos);
  EXPECT_NE(out.text.find("survived"), std::string::npos);
  EXPECT_EQ(out.exit_code, 0u);
}

TEST_F(CrashHooksTest, FaultsAreShownWithTheirWindowsCodeAndStillEndTheProcess) {
  struct Case {
    const char* mode;
    uint32_t code;
  } cases[] = {{"null", platform::kExceptionAccessViolation},
               {"abort", platform::kExceptionFatalAppExit}};
  for (const Case& c : cases) {
    platform::CapturedOutput out = Run(c.mode);
    EXPECT_EQ(Codes(out.text, "fatal"), std::vector<uint32_t>{c.code}) << c.mode << out.text;
    EXPECT_EQ(out.text.find("survived"), std::string::npos) << c.mode;
    // Windows ends a faulting process with the exception code; abort() exits with 3.
    if (testing_support::kWin32Backend) {
      EXPECT_EQ(out.exit_code, c.code == platform::kExceptionFatalAppExit ? 3u : c.code) << c.mode;
    }
  }
}

// A thread that overflows its stack is still seen, on the alternate signal stack it prepared for
// faults. That stack is the Linux backend's mechanism; Windows reserves a stack guarantee instead,
// which this test does not cover.
TEST_F(CrashHooksTest, AnOverflowOnAnotherThreadIsShown) {
  if (testing_support::kWin32Backend) GTEST_SKIP() << "Linux's alternate stack only";
  platform::CapturedOutput out = Run("overflow-thread");
  EXPECT_EQ(Codes(out.text, "fatal"), std::vector<uint32_t>{platform::kExceptionAccessViolation})
      << out.text;
  EXPECT_EQ(out.text.find("survived"), std::string::npos);
}

}  // namespace
