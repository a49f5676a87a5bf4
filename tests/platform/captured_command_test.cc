/*
 * Runs real child processes through RunCapturedCommand and checks the captured output, the exit
 * code, the time limit and how programs are found. The fixture installs a child program whose
 * switches tell it what to print, how long to sleep and how to exit. Its folder name contains a
 * space, so command lines have to quote it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.h"
#include "platform/captured_command.h"
#include "platform/files.h"
#include "support/machine_fixture.h"

namespace {

using namespace std::chrono_literals;

class CapturedCommandTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing_support::InstallChild(kChild);
  }
  static constexpr const char* kChild = "C:\\Zenvora Tools\\child.exe";
};

TEST_F(CapturedCommandTest, CapturesBothStreamsAndTheExitCode) {
  // The program is named without .exe, so this also covers the added extension.
  auto out = platform::RunCapturedCommand(
      "\"C:\\Zenvora Tools\\child\" --print=out-text --print-error=error-text --exit=3", 20s);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->finished);
  EXPECT_EQ(out->exit_code, 3u);
  EXPECT_NE(out->text.find("out-text"), std::string::npos) << out->text;
  EXPECT_NE(out->text.find("error-text"), std::string::npos) << out->text;
}

TEST_F(CapturedCommandTest, ChildStillRunningAtTheTimeOutIsEnded) {
  auto start = std::chrono::steady_clock::now();
  // The child would sleep for 30 seconds. Returning within 10 shows that it was not waited for,
  // and the text printed before the limit must still be delivered.
  auto out = platform::RunCapturedCommand(
      "\"C:\\Zenvora Tools\\child.exe\" --print=early --sleep-ms=30000", 1500ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->finished);
  EXPECT_NE(out->text.find("early"), std::string::npos) << out->text;
  EXPECT_LT(took, 10s);
}

TEST_F(CapturedCommandTest, ProgramsAreFoundAsCreateProcessFindsThem) {
  // An unquoted path with a space is ambiguous, and CreateProcess tries longer and longer pieces
  // of it, starting with C:\Zenvora. The folder itself is no program.
  EXPECT_TRUE(platform::FindProgramForCommand(kChild));
  EXPECT_TRUE(platform::FindProgramForCommand("C:\\Zenvora Tools\\child"));
  EXPECT_FALSE(platform::FindProgramForCommand("C:\\Zenvora Tools"));
  EXPECT_FALSE(platform::FindProgramForCommand("zenvora-no-such-program"));
  EXPECT_FALSE(platform::FindProgramForCommand(""));
  EXPECT_FALSE(platform::RunCapturedCommand("\"C:\\Zenvora Tools\\missing.exe\" x", 1s));
  EXPECT_FALSE(platform::RunCapturedCommand("", 1s));

  // A bare name is looked for in the system folder.
  const char* in_system = "C:\\Windows\\System32\\zenvora-probe-test.exe";
  testing_support::InstallChild(in_system);
  // Upper case and the missing extension must both still lead to the installed file.
  auto found = platform::FindProgramForCommand("ZENVORA-PROBE-TEST");
  platform::DeleteFile(in_system);
  EXPECT_TRUE(found);
}

}  // namespace
