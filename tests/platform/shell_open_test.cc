/*
 * Tests how ShellOpen chooses what to do with a target: run the command registered for a URL
 * scheme, log a web address and perhaps pass it to the host, or start a program by path. An
 * installed child program plays the launcher and reports the arguments it received, so the tests
 * compare what really arrived after quoting and splitting. Registry entries must be in place
 * before ShellOpen is called.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace platform {
namespace {

using testing_support::ChildReport;

// The spaces in this path matter: unquoted in a command line, it would be split at "Program
// Files".
constexpr char kLauncher[] = "C:\\Program Files\\Zenvora\\ZenvoraLauncher.exe";

class ShellOpenTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing_support::InstallChild(kLauncher);
  }
  void TearDown() override {
    unsetenv("FIXTURE_REPORT");
    MachineTest::TearDown();
  }
  // Writes the open command for a scheme and, if asked, the empty "URL Protocol" value that marks
  // it as a URL scheme. The value's presence is what counts, so its data is empty. The function
  // returns void because the ASSERT macros need that.
  static void RegisterProtocol(const std::string& scheme, bool url_protocol) {
    ASSERT_EQ(RegCreateKey(RegRoot::kClassesRoot, scheme + "\\shell\\open\\command"), 0u);
    if (url_protocol) {
      ASSERT_EQ(
          RegSetValue(RegRoot::kClassesRoot, scheme, "URL Protocol", RegType::kSz, RegSzData("")),
          0u);
    }
    // Both parts are quoted, giving "C:\Program Files\Zenvora\ZenvoraLauncher.exe" "%1", so that
    // the URL put in place of %1 stays one argument.
    std::string command = std::string("\"") + kLauncher + "\" \"%1\"";
    ASSERT_EQ(RegSetValue(RegRoot::kClassesRoot, scheme + "\\shell\\open\\command", "",
                          RegType::kSz, RegSzData(command)),
              0u);
  }
  // Runs ShellOpen and returns the arguments the started launcher received.
  nlohmann::json OpenAndReadArguments(const std::string& target) {
    ChildReport report(root());
    report.Use();
    EXPECT_EQ(ShellOpen(target), 0u) << target;
    auto r = report.Wait();
    EXPECT_TRUE(r) << target;
    // Without a report the result is a null JSON value, which equals no expected array, so the
    // caller's comparison fails as well.
    return r ? (*r)["argv"] : nlohmann::json();
  }
};

TEST_F(ShellOpenTest, RegisteredProtocolRunsItsCommandWithTheUrl) {
  RegisterProtocol("zenvora", true);
  EXPECT_EQ(OpenAndReadArguments("zenvora://client/windowActive?from=installer"),
            nlohmann::json::array({"zenvora://client/windowActive?from=installer"}));
  // Scheme names compare without regard to case, as registry keys do.
  EXPECT_EQ(OpenAndReadArguments("ZENVORA://app/x"), nlohmann::json::array({"ZENVORA://app/x"}));
}

TEST_F(ShellOpenTest, UrlCannotAddArgumentsToTheCommand) {
  RegisterProtocol("zenvora", true);
  auto args = OpenAndReadArguments(R"(zenvora://app/a" --evil "b\)");
  ASSERT_EQ(args.size(), 1u);
  // Quotes, spaces and backslashes arrive percent-encoded as %22, %20 and %5C. A raw quote would
  // end the quoted %1 early and turn --evil into a separate argument, and a final backslash would
  // escape the closing quote.
  EXPECT_EQ(args[0], "zenvora://app/a%22%20--evil%20%22b%5C");
}

TEST_F(ShellOpenTest, SchemeWithoutProtocolIsNotAssociated) {
  EXPECT_EQ(ShellOpen("nothere://x"), kErrorNoAssociation);
  RegisterProtocol("halfway", false);  // a command but no "URL Protocol" value
  EXPECT_EQ(ShellOpen("halfway://x"), kErrorNoAssociation);
}

TEST_F(ShellOpenTest, WebUrlsAreRecordedAndGoToTheHostOpenerWhenAllowed) {
  ASSERT_EQ(ShellOpen("https://example.invalid/page?a=1"), 0u);
  SKIP_ON_WIN32("the browser of the real machine is not replaced through PATH");
  // A stand-in for the host's opener, found through PATH.
  testing_support::TempDir bin;
  std::string opened = bin.path() + "/opened.txt";
  std::string opener = bin.path() + "/xdg-open";
  // The script writes to a .part file and then renames it, so the polling loop below cannot find
  // opened.txt before its line is complete.
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" > " << opened << ".part && mv " << opened
                        << ".part " << opened << "\n";
  ::chmod(opener.c_str(), 0755);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // Put in front of the old PATH, so this opener is found before a real one while the shell and mv
  // remain reachable.
  setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);
  UseMachineJson(R"({"facts": {"open_urls_on_host": true}})");
  EXPECT_EQ(ShellOpen("http://example.invalid/two"), 0u);
  setenv("PATH", old_path.c_str(), 1);

  std::ifstream log(root() + "/opened-urls.log");
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  EXPECT_EQ(first, "https://example.invalid/page?a=1");
  EXPECT_EQ(second, "http://example.invalid/two");
  // The opener may finish after ShellOpen returns, so this polls every 10 ms, up to 1000 times or
  // about 10 seconds.
  for (int i = 0; i < 1000 && !std::filesystem::exists(opened); ++i) usleep(10000);
  std::ifstream seen(opened);
  std::string url;
  std::getline(seen, url);
  EXPECT_EQ(url, "http://example.invalid/two");
}

TEST_F(ShellOpenTest, FilePathStartsTheProgram) {
  ChildReport report(root());
  report.Use();
  EXPECT_EQ(ShellOpen(kLauncher, "--exit=3 \"two words\""), 0u);
  auto r = report.Wait();
  ASSERT_TRUE(r);
  // The quoted pair arrives as one argument without its quotes, and the program's own name is not
  // part of the reported list.
  EXPECT_EQ((*r)["argv"], nlohmann::json::array({"--exit=3", "two words"}));
  EXPECT_EQ(ShellOpen("C:\\Program Files\\Zenvora\\Missing.exe"), kErrorFileNotFound);
}

}  // namespace
}  // namespace platform
