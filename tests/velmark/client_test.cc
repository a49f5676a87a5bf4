/*
 * Checks how report records are put together and how the values kept in ini files behind them are
 * cached and counted. The text tests cover the conversion to UTF-8 that record values go through,
 * and the record tests cover which source wins for a field. The client's common parameters and
 * getters and the profile cache are shared by the whole process, so tests clear the cache and
 * remove the getters they set. Two tests use several threads, because reports may be built while
 * the host is still configuring the client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "support/machine_fixture.h"
#include "test_keys.h"
#include "velmark/report_counter.h"
#include "velmark/velmark_client.h"
#include "velmark/velmark_utils.h"

// Opens the client's PrepareParams to the tests, so a record can be inspected without being sent.
// It has to stay outside the unnamed namespace: a type in there would be a different one from any
// that the client can name.
struct VelmarkClientTestAccess {
  static VelmarkClient::Params Prepare(const std::string& code, const VelmarkClient::Params& p,
                                       int64_t time) {
    return VelmarkClient::PrepareParams(code, p, time);
  }
};

namespace {

class ClientTest : public testing_support::MachineTest {};

// Text that is not UTF-8 is read in the machine's code page, GBK here; on Windows the code page is
// the system's.
#define SKIP_UNLESS_GBK()                                                              \
  if (platform::Machine().ansi_code_page == 936) {                                     \
  } else                                                                               \
    GTEST_SKIP() << "the system's code page is " << platform::Machine().ansi_code_page \
                 << ", not GBK (936)"

// Valid UTF-8 passes through unchanged, other bytes are converted from the code page, and a fixed
// text stands in when that fails too.
TEST_F(ClientTest, ToValidUtf8) {
  SKIP_UNLESS_GBK();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"中文", "中文"},
      {"\xD6\xD0\xCE\xC4", "中文"},  // GBK, the machine's code page
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE0\x80\x80", "鄝€"},  // overlong: not UTF-8, so read as GBK
  };
  for (const Case& c : cases) EXPECT_EQ(velmark::ToValidUtf8(c.in), c.out) << c.in;
  // The pairs sit on both sides of UTF-8's limits: E0 A0 80 is U+0800, the lowest three-byte
  // character, while E0 9F 80 is overlong. ED 9F BF is U+D7FF, just below the surrogates, and F4
  // 8F BF BF is U+10FFFF, the last code point. Sequences cut short are invalid as well.
  struct Validity {
    const char* bytes;
    bool valid;
  } checks[] = {{"\xC3\xA9", true},          {"\xC3", false},
                {"\xE0\xA0\x80", true},      {"\xE0\x9F\x80", false},
                {"\xED\x9F\xBF", true},      {"\xED\xA0\x80", false},
                {"\xF4\x8F\xBF\xBF", true},  {"\xF4\x90\x80\x80", false},
                {"\xF5\x80\x80\x80", false}, {"\xE4\xB8", false}};
  for (const Validity& v : checks) EXPECT_EQ(velmark::IsValidUtf8(v.bytes), v.valid) << v.bytes;

  UseMachineJson(R"({"ansi_code_page": 424242})");  // a code page this machine cannot read
  EXPECT_EQ(velmark::ToValidUtf8("\xFF\xFE"), "Invalid UTF-8 String");
}

// For one name, a getter beats a common parameter, which beats the event's own value. Names the
// client fills itself, such as seq and A3, ignore what the event passes.
TEST_F(ClientTest, RecordPrecedenceAndFixedFields) {
  SKIP_UNLESS_GBK();
  velmark_test::TestKeys();
  VelmarkClient::set_common_params({{"common", "c"}, {"shared", "from common"}});
  VelmarkClient::set_common_param_getters(
      {{"getter", [] { return std::string("g"); }}, {"common", [] { return std::string("G"); }}});
  auto record = VelmarkClientTestAccess::Prepare(
      "code", {{"shared", "from event"}, {"seq", "99"}, {"A3", "mine"}, {"own", "\xD6\xD0"}}, 1234);
  EXPECT_EQ(record.at("shared"), "from common");
  EXPECT_EQ(record.at("common"), "G");  // a getter wins over everything
  EXPECT_EQ(record.at("getter"), "g");
  EXPECT_EQ(record.at("own"), "中");
  EXPECT_EQ(record.at("event_time"), "1234");
  EXPECT_EQ(record.at("A34"), "1234");
  EXPECT_EQ(record.at("A3"), VelmarkClient::VelmarkDeviceId());
  EXPECT_EQ(record.at("A50"), record.at("A3"));
  EXPECT_NE(record.at("seq"), "99");
  auto next = VelmarkClientTestAccess::Prepare("other", {}, 1);
  // The sequence number runs on across records with different event codes, so a record that is
  // prepared uses up a number.
  EXPECT_EQ(std::stoll(next.at("seq")), std::stoll(record.at("seq")) + 1);
  VelmarkClient::set_common_param_getters({});
}

}  // namespace

namespace {

// Lookups are answered from memory after the first read, and a flush may write only values that
// were stored. Writing back a value that was merely read would undo the other program's change
// from 5 to 6.
TEST_F(ClientTest, ProfileCacheWritesBackOnlyWhatItChanged) {
  auto& cache = velmark::ProfileCache::Get();
  cache.Clear();
  ASSERT_TRUE(platform::CreateDirectories("C:\\ini"));
  ASSERT_TRUE(platform::WriteWholeFile("C:\\ini\\seq.ini", "[seq_time]\r\ntimestamp=5\r\n"));
  EXPECT_EQ(cache.Lookup("C:\\ini\\seq.ini", "seq_time", "timestamp", "0"), "5");
  // Another program of the maker moves the value on; a read value is never read again...
  ASSERT_TRUE(platform::WriteWholeFile("C:\\ini\\seq.ini", "[seq_time]\r\ntimestamp=6\r\n"));
  EXPECT_EQ(cache.Lookup("C:\\ini\\seq.ini", "seq_time", "timestamp", "0"), "5");
  // The file does not exist yet, so the default comes back; the flush below creates it.
  EXPECT_EQ(cache.Lookup("C:\\ini\\count.ini", "prog.exe", "logid", "0"), "0");
  cache.Store("C:\\ini\\count.ini", "prog.exe", "logid", "1");
  cache.Flush();
  // ...but the flush of the counter leaves it as the other program wrote it.
  EXPECT_EQ(platform::ReadWholeFile("C:\\ini\\seq.ini"), "[seq_time]\r\ntimestamp=6\r\n");
  EXPECT_EQ(platform::ReadWholeFile("C:\\ini\\count.ini"), "[prog.exe]\r\nlogid=1\r\n");
  cache.Clear();
}

}  // namespace

namespace {

TEST_F(ClientTest, ReportCounterGivesEveryCallOfEveryThreadItsOwnValue) {
  auto& cache = velmark::ProfileCache::Get();
  cache.Clear();
  ASSERT_TRUE(platform::CreateDirectories("C:\\ini"));
  constexpr int kThreads = 8, kCalls = 100;
  // Sized before the threads start, and each thread appends only to its own list, so the lists
  // need no lock.
  std::vector<std::vector<std::string>> values(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&values, t] {
      for (int i = 0; i < kCalls; ++i)
        values[t].push_back(
            velmark::NextReportCount("C:\\ini\\count.ini", "prog.exe", "CounterTest"));
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : values) all.insert(list.begin(), list.end());
  // A set drops duplicates, so 8 threads with 100 calls each leave 800 entries only if no value
  // was handed out twice. The file must also end at 800, with no explicit flush here.
  EXPECT_EQ(all.size(), size_t{kThreads * kCalls});
  EXPECT_EQ(platform::ReadWholeFile("C:\\ini\\count.ini"), "[prog.exe]\r\nlogid=800\r\n");
  cache.Clear();
}

}  // namespace

namespace {

// Reports may start on other threads while the host is still setting the common parameters and
// getters (ThreadSanitizer shows a race here).
TEST_F(ClientTest, ReportsReadTheCommonParametersSafelyWhileTheyAreSet) {
  // Keeps the reporter building records for as long as the main thread is changing the settings,
  // so that reads and writes overlap.
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    while (!done) {
      auto record = VelmarkClientTestAccess::Prepare("early", {}, 1);
      EXPECT_EQ(record.at("event_code"), "early");
    }
  });
  for (int i = 0; i < 200; ++i) {
    VelmarkClient::set_common_params({{"early_" + std::to_string(i), "v"}});
    VelmarkClient::set_common_param_getters(
        {{"early_getter_" + std::to_string(i), [] { return std::string("g"); }}});
  }
  // Must be set before the join, or the reporter's loop would not end.
  done = true;
  reporter.join();
  VelmarkClient::set_common_param_getters({});
  auto record = VelmarkClientTestAccess::Prepare("late", {}, 1);
  // The last value set by the loop has to be visible to a record prepared afterwards.
  EXPECT_EQ(record.at("early_199"), "v");
}

}  // namespace
