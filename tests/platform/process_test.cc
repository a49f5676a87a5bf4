/*
 * Starts a child program inside the test's machine and checks what the process layer says about
 * it: exit codes, command line, working folder, process list and termination. SetUp installs the
 * child, which writes a report with its pid and what it saw. Where a report is used, Use() comes
 * before RunProcess(), and Wait() before the checks on a running child, because a start without
 * waiting returns before the child has got that far. TearDown ends whatever children are left.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "child_process.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using testing_support::ChildReport;
using testing_support::InstallChild;
using testing_support::WaitUntilGone;

constexpr char kChild[] = "C:\\Tools\\Child.exe";

class ProcessTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    InstallChild(kChild);
  }
  void TearDown() override {
    // Children that a test left sleeping must not outlive it.
    for (const ProcessEntry& p : ListProcesses()) TerminateProcess(p.pid, 1);
    // The variable belongs to this process's environment and would otherwise stay set for the
    // tests that follow.
    unsetenv("FIXTURE_REPORT");
    MachineTest::TearDown();
  }
};

TEST_F(ProcessTest, WaitsAndReportsExitCodeArgumentsAndCommandLine) {
  ChildReport report(root());
  report.Use();
  // A quoted blank, an escaped quote, doubled backslashes before a closing quote and an empty
  // argument: the cases where splitting at blanks would go wrong.
  const std::string parameters = R"(--exit=7 "a b" c\"d "C:\dir\\" "")";
  EXPECT_EQ(RunProcess(kChild, parameters, true), 7u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  // Two backslashes before a quote make one, so the fourth argument ends in a single backslash and
  // the quote closes it; the backslash inside the path stays as it is.
  EXPECT_EQ((*r)["argv"], nlohmann::json::array({"--exit=7", "a b", "c\"d", "C:\\dir\\", ""}));
  // The parameters are passed on as written, quotes and all, with the program's path in quotes put
  // in front.
  const std::string line = std::string("\"") + kChild + "\" " + parameters;
  EXPECT_EQ((*r)["env_command_line"], line);
  EXPECT_EQ((*r)["command_line"], line);  // what the child's own CommandLine() answers
  EXPECT_EQ((*r)["module"], kChild);
  EXPECT_EQ((*r)["machine_root"], root());
  EXPECT_EQ((*r)["cwd"], fs::current_path().string());  // no working folder: ours
}

TEST_F(ProcessTest, WorkingFolder) {
  ASSERT_TRUE(CreateDirectories("C:\\Work Dir"));
  ChildReport report(root());
  report.Use();
  // Given in lower case: the folder has to be found regardless of case.
  EXPECT_EQ(RunProcess(kChild, "", true, "c:\\work dir"), 0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  if (testing_support::kWin32Backend) {  // Windows keeps the folder's text as the caller wrote it
    EXPECT_TRUE(NamesEqual((*r)["cwd"].get<std::string>(), Host("C:\\Work Dir")));
  } else {
    EXPECT_EQ((*r)["cwd"], Host("C:\\Work Dir"));
  }
  EXPECT_EQ(RunProcess(kChild, "", true, "C:\\Missing"), kErrorDirectory);
  // A file is no working folder, and the error must come back even though the caller does not wait
  // for the child.
  EXPECT_EQ(RunProcess(kChild, "", false, "C:\\Tools\\Child.exe"), kErrorDirectory);
}

TEST_F(ProcessTest, WithoutWaitingReturnsAtOnceAndLeavesNoZombie) {
  ChildReport report(root());
  report.Use();
  // The 0 tells only that the start worked; the exit code 9 does not reach a caller that does not
  // wait.
  EXPECT_EQ(RunProcess(kChild, "--exit=9 --sleep-ms=300", false), 0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  pid_t pid = (*r)["pid"];
  if (!testing_support::kWin32Backend) {
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));  // still sleeping
  }
  EXPECT_TRUE(WaitUntilGone(pid)) << "the ended child was not reaped";
}

TEST_F(ProcessTest, FailedStartsGiveWindowsErrors) {
  ASSERT_TRUE(WriteWholeFile("C:\\Tools\\notes.txt", "just text\n"));
  // Both .exe files get the execute bit, so a failure to start comes from what they contain: no
  // program format in one, an interpreter that does not exist in the other.
  ASSERT_TRUE(WriteWholeFile("C:\\Tools\\script.exe", "no shebang here\n"));
  ::chmod(Host("C:\\Tools\\script.exe").c_str(), 0755);
  // The host reports a missing interpreter the way it reports a missing file, but this file is
  // there, so the answer expected is a bad format and not "file not found".
  ASSERT_TRUE(WriteWholeFile("C:\\Tools\\orphan.exe", "#!/nonexistent/interpreter\n"));
  ::chmod(Host("C:\\Tools\\orphan.exe").c_str(), 0755);
  const struct {
    const char* path;
    uint32_t error;
    uint32_t wine_error = 0;  // where Wine answers otherwise than Windows
  } cases[] = {
      {"C:\\Tools\\Missing.exe", kErrorFileNotFound},
      {"C:\\NoSuchFolder\\Child.exe", kErrorPathNotFound},
      {"Q:\\Child.exe", kErrorPathNotFound, kErrorFileNotFound},
      {"", kErrorFileNotFound},
      {"C:\\Tools\\notes.txt", kErrorBadExeFormat},  // a file that is not a program
      {"C:\\Tools", kErrorAccessDenied, kErrorInvalidHandle},
      {"C:\\Tools\\script.exe", kErrorBadExeFormat},
      {"C:\\Tools\\orphan.exe", kErrorBadExeFormat},
  };
  for (const auto& c : cases) {
    // A wine_error of 0 means that Wine answers like Windows, so 0 cannot itself stand for a code
    // expected from Wine.
    uint32_t error = testing_support::RunningOnWine() && c.wine_error ? c.wine_error : c.error;
    EXPECT_EQ(RunProcess(c.path, "", true), error) << c.path;
    // A failed start must give its error here too, instead of the 0 of a start that is not waited
    // for.
    EXPECT_EQ(RunProcess(c.path, "", false), error) << c.path << " without waiting";
  }
}

TEST_F(ProcessTest, ProcessListFindsChildByNameOnlyOnItsMachine) {
  ChildReport report(root());
  report.Use();
  // The long sleep keeps the child in the process list during the checks; the test ends it itself.
  ASSERT_EQ(RunProcess(kChild, "--sleep-ms=30000", false), 0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  uint32_t pid = (*r)["pid"];

  // A child of the same name on another machine, started from that machine's drive.
  testing_support::TempDir other;
  UseMachineRoot(other.path());
  // Scopes share the real C: drive, so there the other child lives in another folder.
  const char* other_child = testing_support::kWin32Backend ? "C:\\Other Scope\\Child.exe" : kChild;
  InstallChild(other_child);
  ChildReport other_report(other.path());
  other_report.Use();
  ASSERT_EQ(RunProcess(other_child, "--sleep-ms=30000", false), 0u);
  auto other_r = other_report.Wait();
  ASSERT_TRUE(other_r);
  uint32_t other_pid = (*other_r)["pid"];
  auto other_found = FindProcessesByName("child.exe");
  // One match, although the first machine's child of the same name is still running: the search
  // covers the current machine only.
  ASSERT_EQ(other_found.size(), 1u);
  EXPECT_EQ(other_found[0].pid, other_pid);
  // Ended while its own machine is current, since a process of another machine cannot be ended.
  EXPECT_TRUE(TerminateProcess(other_pid, 1));
  EXPECT_TRUE(WaitUntilGone(static_cast<pid_t>(other_pid)));
  UseMachineRoot(root());

  auto found = FindProcessesByName("CHILD.EXE");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, pid);
  // The search ignores case, but the entry gives the name with the case it was installed under.
  EXPECT_EQ(found[0].exe_file, "Child.exe");
  EXPECT_EQ(found[0].exe_path, kChild);
  EXPECT_TRUE(FindProcessesByName("Other.exe").empty());
  // The test program itself runs from the host (Z:) and was not started with this root.
  for (const ProcessEntry& p : ListProcesses()) EXPECT_NE(p.pid, CurrentProcessId());
  // Another machine's process and host processes are not ours to end.
  EXPECT_FALSE(TerminateProcess(CurrentProcessId(), 1));
  // Neither number is a process of this machine. Handed to a POSIX kill() as they are, 0 would
  // mean the caller's whole process group, and 0xFFFFFFFF, read as -1, every process the caller
  // may signal.
  EXPECT_FALSE(TerminateProcess(0, 1));
  EXPECT_FALSE(TerminateProcess(0xFFFFFFFFu, 1));

  EXPECT_TRUE(TerminateProcess(pid, 1));
  EXPECT_TRUE(WaitUntilGone(static_cast<pid_t>(pid)));
  EXPECT_TRUE(FindProcessesByName("child.exe").empty());
}

TEST_F(ProcessTest, MachineReachedThroughALinkKeepsWindowsPaths) {
  SKIP_ON_WIN32("a scope's folder holds no drive: there is no host link for paths to go through");
  testing_support::TempDir real;
  const std::string link = real.path() + "-link";
  fs::create_symlink(real.path(), link);
  UseMachineRoot(link);
  InstallChild(kChild);
  // The report is tied to the real folder while the machine's root is the link; both lead to the
  // same place.
  ChildReport report(real.path());
  report.Use();
  ASSERT_EQ(RunProcess(kChild, "--sleep-ms=30000", false), 0u);
  ASSERT_TRUE(report.Wait());
  auto found = FindProcessesByName("child.exe");  // the kernel names the real path
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].exe_path, kChild);
  EXPECT_TRUE(TerminateProcess(found[0].pid, 1));
  EXPECT_TRUE(WaitUntilGone(static_cast<pid_t>(found[0].pid)));
  // Back to the fixture's root before the link goes, so that TearDown lists processes for a root
  // that still exists.
  UseMachineRoot(root());
  fs::remove(link);
}

TEST_F(ProcessTest, WaiterOfAKilledChildGetsTerminatedCode) {
  ChildReport report(root());
  report.Use();
  // RunProcess blocks until the child ends, so it runs on another thread while this one reads the
  // report and terminates the child.
  auto exit_code =
      std::async(std::launch::async, [] { return RunProcess(kChild, "--sleep-ms=30000", true); });
  auto r = report.Wait();
  ASSERT_TRUE(r);
  EXPECT_TRUE(TerminateProcess((*r)["pid"], 5));
  // Windows hands the code given to TerminateProcess to the waiter; a Linux host cannot.
  EXPECT_EQ(exit_code.get(), testing_support::kWin32Backend ? 5u : kExitTerminated);
}

TEST_F(ProcessTest, OwnModuleAndCommandLine) {
  SKIP_ON_WIN32("the module and command line are Wine's own for a program started from the host");
  std::string module = ModuleFileName();
  // The test program lies outside the root's drives, so its path is given on Z:, the host's file
  // system.
  EXPECT_EQ(module, ToWindowsPath(fs::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(module.rfind("Z:\\", 0), 0u) << module;
  // Not started through RunProcess: the line is built from the real arguments.
  std::string line = CommandLine();
  // The check covers the start of the line only, since the arguments after it depend on how the
  // tests were run.
  EXPECT_EQ(line.rfind("\"" + module + "\"", 0), 0u) << line;
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
}

}  // namespace
}  // namespace platform
