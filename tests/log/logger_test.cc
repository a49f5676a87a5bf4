/*
 * Checks the log's text layout with fixed inputs, then the shared Logger against a real file in
 * the test machine's temporary folder. Lines are written between Open and Close: Open adds a
 * header, ZLOG adds a line with time, thread, process and calling function, and Close adds a
 * footer. Later runs append to the same file. The file tests close the log before they read it,
 * and tear-down closes it again in case a test stopped early.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "support/machine_fixture.h"

namespace logging {
namespace {

using testing_support::MachineTest;

// A closing line break does not yield an extra empty line, so the last element is the last line
// written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LogText() {
  // A missing file reads as a visible marker, so failed checks print something telling instead of
  // an empty text.
  return platform::ReadWholeFile(ProductTempFolder() + "\\zenvora_install.log").value_or("<none>");
}

// A stamp has exactly 21 characters including its closing space, which is why the tests below
// split lines at 21.
const std::regex kStamp(R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");

// Gives the log line a known calling function, since inside a test body the name would be the one
// the test framework generates.
void LogFromNamedFunction() { ZLOG("channel {} mode {}", 2000, 2); }

class LoggerTest : public MachineTest {
 protected:
  void TearDown() override {
    // The logger outlives the test, so its file is closed before the machine that holds the file
    // is taken down.
    Logger::Instance().Close();
    MachineTest::TearDown();
  }
};

TEST(LogFormat, TimeStampIsLocalTimeWithZeroPaddedMilliseconds) {
  std::tm tm{};
  // The year counts from 1900 and the month from zero, so 11 is December. With -1 for daylight
  // saving, mktime works it out itself, and the expected text holds in any time zone.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 4;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  auto second = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(TimeStamp(second + std::chrono::milliseconds(9)), "[12-03 04:04:07.009] ");
  // 123,999 microseconds are 123.999 ms and must show as 123: milliseconds are cut off, not
  // rounded.
  EXPECT_EQ(TimeStamp(second + std::chrono::microseconds(123999)), "[12-03 04:04:07.123] ");
  EXPECT_EQ(TimeStamp(second), "[12-03 04:04:07.000] ");
}

TEST(LogFormat, LineHeaderAndFooterLayout) {
  // The braces stay as they are, because the message is already complete and must not be formatted
  // a second time.
  EXPECT_EQ(FormatLogLine("[12-13 04:44:40.123] ", 5120, 4312, "Initialize", "hello {}"),
            "[12-13 04:44:40.123] [5120.4312][Initialize]: hello {}");
  std::string rule(65, '=');
  // The stamp ends with a space and the text begins with one, which gives the two spaces.
  EXPECT_EQ(LogHeader("[S] "), "\n\n" + rule + "\n[S]  log start");
  EXPECT_EQ(LogFooter("[S] "), "[S]  log end\n" + rule);
}

TEST_F(LoggerTest, WritesOnlyBetweenOpenAndCloseWithCallerName) {
  Logger& log = Logger::Instance();
  ZLOG("before open");
  log.Open("zenvora_install");
  EXPECT_EQ(log.path(), platform::TempPath() + "Lumacor\\Zenvora\\zenvora_install.log");
  LogFromNamedFunction();
  log.Close();
  ZLOG("after close");

  std::vector<std::string> lines = Lines(LogText());
  // Two empty lines, a rule, the start line, one message, the end line and a rule make seven. The
  // messages logged before opening and after closing add none.
  ASSERT_EQ(lines.size(), 7u) << LogText();
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], std::string(65, '='));
  EXPECT_TRUE(std::regex_match(lines[3].substr(0, 21), kStamp)) << lines[3];
  EXPECT_EQ(lines[3].substr(21), " log start");
  std::string expected = "[" + std::to_string(platform::CurrentThreadId()) + "." +
                         std::to_string(platform::CurrentProcessId()) +
                         "][LogFromNamedFunction]: channel 2000 mode 2";
  EXPECT_TRUE(std::regex_match(lines[4].substr(0, 21), kStamp)) << lines[4];
  EXPECT_EQ(lines[4].substr(21), expected);
  EXPECT_TRUE(std::regex_match(lines[5].substr(0, 21), kStamp)) << lines[5];
  EXPECT_EQ(lines[5].substr(21), " log end");
  EXPECT_EQ(lines[6], std::string(65, '='));
}

TEST_F(LoggerTest, SecondRunAppendsAfterTheFirstRunsFooter) {
  Logger& log = Logger::Instance();
  log.Open("zenvora_install");
  ZLOG("first run");
  log.Close();
  log.Open("zenvora_install");
  ZLOG("second run");
  log.Close();

  std::string text = LogText();
  std::string rule(65, '=');
  size_t first_footer = text.find(" log end\n" + rule + "\n");
  ASSERT_NE(first_footer, std::string::npos);
  // The end text with its line break takes 9 characters and the rule 65. Of the three line breaks
  // that follow, one ends the rule and two open the next header.
  EXPECT_EQ(text.substr(first_footer + 9 + 65, 3 + 65), "\n\n\n" + rule) << text;
  EXPECT_LT(text.find("first run"), text.find("second run"));
}

TEST_F(LoggerTest, ReplacesAFileWhereTheFolderShouldBe) {
  ASSERT_TRUE(platform::CreateDirectories(platform::TempPath() + "Lumacor"));
  // Written by path text: asking for the product's folder would create it.
  ASSERT_TRUE(platform::WriteWholeFile(platform::TempPath() + "Lumacor\\Zenvora", "not a folder"));
  Logger::Instance().Open("zenvora_install");
  ZLOG("written");
  Logger::Instance().Close();
  EXPECT_TRUE(platform::IsDirectory(ProductTempFolder()));
  // ZLOG records the name of the calling function, which here is the same generated name that
  // __func__ gives.
  EXPECT_NE(LogText().find("[" + std::string(__func__) + "]: written"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentLinesStayWholeAndInOrderPerThread) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  Logger::Instance().Open("zenvora_install");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long messages make torn writes visible.
      std::string filler(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) ZLOG("t{} n{} {}", t, i, filler);
    });
  }
  for (auto& th : threads) th.join();
  Logger::Instance().Close();

  // Eighteen characters stand between the stamp's brackets. The function name is operator()
  // because the lines are logged from a lambda. One digit for t is enough for up to ten threads.
  std::regex shape(R"(\[.{18}\] \[(\d+)\.\d+\]\[operator\(\)\]: t(\d) n(\d+) ([a-z]{200}))");
  std::map<int, int> next;
  std::map<int, uint32_t> thread_of;
  int count = 0;
  for (const std::string& line : Lines(LogText())) {
    // Passes over the header and footer. A message torn so badly that it loses this mark is passed
    // over too, but then the final count falls short of 16,000.
    if (line.find("]: t") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 120);
    int t = std::stoi(m[2]);
    EXPECT_EQ(m[4].str(), std::string(200, static_cast<char>('a' + t)));
    // The expected number starts at zero for each thread and rises by one, so a lost or repeated
    // line fails here as well as a swapped one.
    EXPECT_EQ(std::stoi(m[3]), next[t]++) << "thread " << t << " out of order";
    uint32_t tid = static_cast<uint32_t>(std::stoul(m[1]));
    // The first line of a thread fixes its id, and later lines must carry the same one.
    if (!thread_of.count(t)) thread_of[t] = tid;
    EXPECT_EQ(thread_of[t], tid);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace logging
