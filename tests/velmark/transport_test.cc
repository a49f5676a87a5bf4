// The client end to end in separate processes (runs, crashes and restarts of a small host
// program) against a collector on 127.0.0.1, with the queue database on the machine's C: drive.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "support/child.h"
#include "support/loopback_socket.h"
#include "support/machine_fixture.h"
#include "test_collector.h"
#include "test_keys.h"
#include "velmark/request_storage.h"

namespace {

using testing_support::Child;
using velmark_test::TestCollector;
namespace fs = std::filesystem;

// Drives a probe program as a child process against a collector inside the test, or against a
// closed port, and compares the uploads the collector decoded with the rows left in the probe's
// SQLite queue. The fixture's SetUp lays out the files, ProbeArgs builds the command line,
// RunProbe or a Child starts the program, and Rows reads the queue afterwards. The queue file is
// the state that links the runs of one test: what a first run leaves there, a later run with a
// live collector has to deliver. Rows opens an existing file, so a probe must have run before it
// is called.
constexpr char kDbFolder[] = "C:\\ProgramData\\queue";

class TransportTest : public testing_support::MachineTest {
 protected:
  // The base class goes first, because the lines below already use its root() and Host().
  void SetUp() override {
    MachineTest::SetUp();
    key_file_ = root() + "/collector.pem";
    // The stream is a temporary, so the key file is flushed and closed at the end of this
    // statement, before a probe reads it.
    std::ofstream(key_file_) << velmark_test::TestKeys().public_pem;
    // The host program runs from the machine's C: drive, as an installed program would.
    fs::create_directories(Host("C:\\Probe"));
    probe_ = testing_support::Executable(Host("C:\\Probe\\velmark_probe"));
    // This overload throws if the built probe is missing or the target exists, so a broken setup
    // stops here and not in a later check.
    fs::copy_file(
        testing_support::Executable(testing_support::BuildDir() + "/tests/velmark/velmark_probe"),
        probe_);
    fs::permissions(probe_, fs::perms::owner_all);
    fs::create_directories(Host(kDbFolder));
  }

  // The extra options go after the fixed ones: count 2 with {"--stop-wait", "3000"} gives "report
  // --count 2 --port N ... --stop-wait 3000". The database folder is passed in its C: form, while
  // the tests open the same place through Host().
  std::vector<std::string> ProbeArgs(uint16_t port, int count, std::vector<std::string> extra) {
    std::vector<std::string> args = {probe_,         "report",
                                     "--count",      std::to_string(count),
                                     "--port",       std::to_string(port),
                                     "--db-path",    kDbFolder,
                                     "--public-key", key_file_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  int RunProbe(uint16_t port, int count, std::vector<std::string> extra = {}) {
    return testing_support::RunProgram(ProbeArgs(port, count, std::move(extra)));
  }
  // The file name comes from the client's own RequestStorage, so the tests follow its naming rule.
  // The key must be the one the probe reports under, which the uploads show as app_key.
  std::string HostDb() {
    return Host(std::string(kDbFolder) + "\\" + velmark::RequestStorage::FileName("PROBEKEY"));
  }
  // The tests expect running to be 0 after an orderly stop and 1 when the process was killed in
  // the middle of an upload. A report_count of 3 stands for three failed attempts.
  struct Row {
    int report_count;
    int running;
  };
  // Opening read-only throws when there is no file, so an empty result also proves that the queue
  // exists and has been emptied. Sorting by id keeps the order of the rows fixed.
  std::vector<Row> Rows() {
    SQLite::Database db(HostDb(), SQLite::OPEN_READONLY);
    SQLite::Statement s(db, "SELECT report_count, running FROM velmark_events ORDER BY id");
    std::vector<Row> rows;
    while (s.executeStep()) rows.push_back({s.getColumn(0).getInt(), s.getColumn(1).getInt()});
    return rows;
  }
  // The program's file name ("velmark_probe.exe" on Windows), which names the process.
  std::string ProbeName() const { return fs::path(probe_).filename().string(); }
  static uint16_t DeadPort() { return static_cast<uint16_t>(testing_support::ClosedPort()); }

  std::string key_file_;
  std::string probe_;
};

TEST_F(TransportTest, EventsCarryTheRecordFieldsAndCountersContinueAcrossRuns) {
  TestCollector collector;
  // The first three uploads are awaited before the second run starts, so the values of the two
  // runs do not depend on timing.
  ASSERT_EQ(RunProbe(collector.port(), 3), 0);
  ASSERT_TRUE(collector.WaitForUploads(3, std::chrono::seconds(10)));
  ASSERT_EQ(RunProbe(collector.port(), 1), 0);
  ASSERT_TRUE(collector.WaitForUploads(4, std::chrono::seconds(10)));
  auto uploads = collector.uploads();
  std::set<std::string> seqs, counters;
  for (const auto& up : uploads) {
    const auto& p = up.params;
    EXPECT_EQ(up.event_code, "probe_event");
    EXPECT_EQ(up.app_key, "PROBEKEY");
    EXPECT_EQ(p.at("event_code"), "probe_event");
    EXPECT_TRUE(std::regex_match(p.at("A3"), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(p.at("A50"), p.at("A3"));
    EXPECT_EQ(p.at("A34"), p.at("event_time"));
    // The record holds the time as a number and the parameters hold it as text, so the number is
    // converted before comparing.
    EXPECT_EQ(std::to_string(up.event_time), p.at("event_time"));
    EXPECT_EQ(p.at("A67"), ProbeName());
    EXPECT_EQ(p.at("A88"), "0");
    EXPECT_EQ(p.at("A99"), "Y");
    EXPECT_EQ(p.at("probe"), "1");
    EXPECT_EQ(p.at("report_count"), "0");
    EXPECT_EQ(p.at("platform"), "win");
    EXPECT_EQ(p.at("log_version"), "1.1.2.3");
    EXPECT_TRUE(std::regex_match(p.at("log_id"), std::regex("[0-9A-F-]{36}")));
    // Joining the two values shows whether they advance together. The second run starts again with
    // "0/0", which the set folds into the first, so four uploads leave three entries.
    seqs.insert(p.at("i") + "/" + p.at("seq"));
    counters.insert(p.at("A100"));
  }
  // "seq" starts at 0 in each process; "A100" goes on from run to run.
  EXPECT_EQ(seqs, (std::set<std::string>{"0/0", "1/1", "2/2"}));
  EXPECT_EQ(counters, (std::set<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(Rows().empty());
  std::string ini =
      Host(platform::JoinPath(platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData),
                              "Lumacor", "VelmarkConfig", "PROBEKEY.ini"));
  // Binary mode keeps "\r\n" as it is on Windows; text mode would hide the line ends that the next
  // check compares.
  std::ifstream in(ini, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The stored number is the last A100 value handed out: three events and then one make 4.
  EXPECT_EQ(text, "[" + ProbeName() + "]\r\nlogid=4\r\n");

  std::string id;
  ASSERT_EQ(testing_support::RunProgram({probe_, "device-id"}, &id), 0);
  EXPECT_EQ(testing_support::UnixLineEnds(id), uploads[0].params.at("A3") + "\n");
}

// Four processes with 25 events each must give 100 different values. If two processes read the
// same stored number before either wrote it back, the set would be smaller than 100.
TEST_F(TransportTest, ConcurrentRunsNeverShareAReportCounterValue) {
  TestCollector collector;
  constexpr int kRuns = 4, kEvents = 25;
  std::vector<std::unique_ptr<Child>> runs;
  // All the processes are started before the first Wait, so they overlap. The long stop wait gives
  // them time to deliver, which is why the uploads are counted straight after they exit.
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(
        std::make_unique<Child>(ProbeArgs(collector.port(), kEvents, {"--stop-wait", "30000"})));
  for (auto& run : runs) EXPECT_EQ(run->Wait(), 0);
  ASSERT_EQ(collector.uploads().size(), size_t{kRuns * kEvents});
  std::set<int> counters;
  // Converted to numbers so that the last element is the largest; as text, "99" would sort after
  // "100".
  for (const auto& up : collector.uploads()) counters.insert(std::stoi(up.params.at("A100")));
  EXPECT_EQ(counters.size(), size_t{kRuns * kEvents});
  EXPECT_EQ(*counters.rbegin(), kRuns * kEvents);
}

// The first run uses up its attempts against a closed port and leaves two rows. The second adds no
// events of its own, so both uploads must come from the queue.
TEST_F(TransportTest, DeadCollectorLeavesEventsInTheQueueForTheNextRun) {
  ASSERT_EQ(RunProbe(DeadPort(), 2, {"--stop-wait", "3000"}), 0);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) {
    EXPECT_EQ(row.report_count, 3);
    EXPECT_EQ(row.running, 0);
  }
  TestCollector collector;
  // The queue is read again five seconds after the start; the run lasts until it has been sent.
  ASSERT_EQ(RunProbe(collector.port(), 0, {"--linger-until-empty", HostDb(), "30000"}), 0);
  auto uploads = collector.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  // The count stored with the row travels with the later upload: it says 3, not 0 as for a new
  // event.
  for (const auto& up : uploads) EXPECT_EQ(up.params.at("report_count"), "3");
  EXPECT_TRUE(Rows().empty());
}

// The collector is reachable during the first run, so the two rows show that events reported after
// the stop are stored and not sent by that process.
TEST_F(TransportTest, EventsReportedAfterTheStopWaitForTheNextRun) {
  TestCollector collector;
  ASSERT_EQ(RunProbe(collector.port(), 0, {"--after-stop", "2"}), 0);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) EXPECT_EQ(row.running, 0);
  ASSERT_EQ(RunProbe(collector.port(), 0, {"--linger-until-empty", HostDb(), "30000"}), 0);
  EXPECT_EQ(collector.uploads().size(), 2u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TransportTest, EventsReportedWhileTheTransportStopsAreAllKept) {
  // A silent collector holds a worker in its upload, which keeps the stop going for a while.
  TestCollector collector;
  collector.SetMode(TestCollector::Mode::kSilent);
  std::string out;
  ASSERT_EQ(
      testing_support::RunProgram(
          ProbeArgs(collector.port(), 1, {"--stop-wait", "300", "--report-while-stopping"}), &out),
      0);
  std::smatch during;
  ASSERT_TRUE(std::regex_search(out, during, std::regex(R"(during (\d+))"))) << out;
  // At least one event must fall into the stopping phase, or the row count below would prove
  // nothing about it.
  EXPECT_GT(std::stoi(during[1]), 0);
  // Nothing was uploaded, so every event has its row.
  EXPECT_EQ(Rows().size(), 1u + std::stoi(during[1]));
}

// A result of 7 ends the event just as 0 does, while -1 is tried again. Unreadable and empty
// answers also end it, so a collector that answers badly does not make the queue grow.
TEST_F(TransportTest, AnswersDecideSuccess) {
  struct Case {
    const char* name;
    TestCollector::Mode mode;
    int32_t result;
    size_t uploads;     // attempts the collector saw
    size_t rows_after;  // rows left in the queue
  } cases[] = {
      {"result 0", TestCollector::Mode::kAnswer, 0, 1, 0},
      {"result 7", TestCollector::Mode::kAnswer, 7, 1, 0},
      {"refused (-1): three attempts, then the queue", TestCollector::Mode::kAnswer, -1, 3, 1},
      {"1 MiB of garbage counts as success", TestCollector::Mode::kGarbage, 0, 1, 0},
      {"an empty answer counts as success", TestCollector::Mode::kEmpty, 0, 1, 0},
  };
  for (const Case& c : cases) {
    TestCollector collector;
    collector.SetMode(c.mode, c.result);
    // The row left by the refused case would be sent again in the next case and spoil its count.
    // On the first pass there is no file, which remove() accepts without an error.
    fs::remove(HostDb());
    std::string out;
    ASSERT_EQ(
        testing_support::RunProgram(ProbeArgs(collector.port(), 1, {"--stop-wait", "3000"}), &out),
        0)
        << c.name;
    auto uploads = collector.uploads();
    ASSERT_EQ(uploads.size(), c.uploads) << c.name << "; the probe wrote: " << out;
    // Attempts number themselves from 0, so the three uploads of the refused case carry "0", "1"
    // and "2".
    for (size_t i = 0; i < uploads.size(); ++i)
      EXPECT_EQ(uploads[i].params.at("report_count"), std::to_string(i)) << c.name;
    EXPECT_EQ(Rows().size(), c.rows_after) << c.name;
  }
}

TEST_F(TransportTest, ACollectorThatNeverAnswersCannotHoldTheProcess) {
  TestCollector collector;
  collector.SetMode(TestCollector::Mode::kSilent);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProbe(collector.port(), 1, {"--stop-wait", "500"}), 0);
  // The limit covers the whole run, including process start, and leaves ample room above the stop
  // wait of 500. A steady clock keeps changes of the system time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(Rows().size(), 1u);  // still queued for the next run
}

// A Child is used here so that the stop can be timed by itself: the eight seconds start after the
// event is reported and its upload has reached the collector.
TEST_F(TransportTest, ACollectorThatAnswersATrickleCannotHoldTheProcess) {
  TestCollector collector;
  collector.SetMode(TestCollector::Mode::kTrickle);
  Child probe(ProbeArgs(collector.port(), 1, {"--stop-wait", "500"}));
  ASSERT_TRUE(probe.WaitForLine("reported", std::chrono::seconds(10)));
  ASSERT_TRUE(collector.WaitForUploads(1, std::chrono::seconds(10)));
  bool done = probe.WaitForLine("done", std::chrono::seconds(8));
  // A probe that hangs must be killed before Wait(), which would otherwise block the test. The
  // result is asserted after the process has been collected.
  if (!done) probe.Kill();
  probe.Wait();
  ASSERT_TRUE(done);
  EXPECT_EQ(Rows().size(), 1u);  // still queued for the next run
}

TEST_F(TransportTest, KilledDuringAnUploadTheEventGoesOutAgainWithTheNextRun) {
  std::string log_id;
  {
    // This collector lives in its own block, so it is gone before the next one is made. Its
    // silence keeps the upload open until the kill.
    TestCollector collector;
    collector.SetMode(TestCollector::Mode::kSilent);
    Child probe(ProbeArgs(collector.port(), 1, {"--hang"}));
    ASSERT_TRUE(collector.WaitForUploads(1, std::chrono::seconds(10)));
    log_id = collector.uploads()[0].params.at("log_id");
    probe.Kill();
    probe.Wait();
  }
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The dead process could not reset the mark, so the next run has to take up rows that still say
  // running.
  EXPECT_EQ(rows[0].running, 1);
  TestCollector collector;
  ASSERT_EQ(RunProbe(collector.port(), 0, {"--linger-until-empty", HostDb(), "30000"}), 0);
  auto uploads = collector.uploads();
  ASSERT_EQ(uploads.size(), 1u);  // at least once: the service saw it twice in all
  EXPECT_EQ(uploads[0].params.at("log_id"), log_id);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TransportTest, KilledDuringABurstOfInsertsTheQueueStaysUsable) {
  {
    Child probe(ProbeArgs(DeadPort(), 300, {"--hang"}));
    // The first line of output is the signal to kill. How many of the 300 events were stored by
    // then varies, so no row count is checked.
    ASSERT_TRUE(probe.ReadLine(std::chrono::seconds(20)));
    probe.Kill();
    probe.Wait();
  }
  {
    // The block closes this connection before the write-ahead log is removed; Windows would refuse
    // to delete a file that is still open.
    SQLite::Database db(HostDb(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }
  fs::remove(HostDb() + "-wal");  // a lost write-ahead log loses its rows, not the queue
  TestCollector collector;
  ASSERT_EQ(RunProbe(collector.port(), 1), 0);
  ASSERT_TRUE(collector.WaitForUploads(1, std::chrono::seconds(5)));
  SQLite::Database db(HostDb(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

TEST_F(TransportTest, DebugModeWritesTheSdkLogUnderTheDebugKey) {
  TestCollector collector;
  ASSERT_EQ(RunProbe(collector.port(), 1), 0);
  // Without --debug the log must not appear at all. The check has to come before the debug run,
  // which creates the file.
  EXPECT_FALSE(fs::exists(Host("C:\\Probe\\velmark_report.log")));
  ASSERT_EQ(RunProbe(collector.port(), 1, {"--debug"}), 0);
  ASSERT_TRUE(collector.WaitForUploads(2, std::chrono::seconds(5)));
  EXPECT_EQ(collector.uploads()[1].app_key, "TRACEAPPSLOT7316");
  std::ifstream in(Host("C:\\Probe\\velmark_report.log"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The text is searched in pieces because times and thread numbers change from run to run. This
  // piece stops at "@:", before the part that may vary.
  EXPECT_NE(text.find("[Info][velmark_log.cc:Velmark::Logger::Start@:"), std::string::npos);
  EXPECT_NE(text.find("sdk init debug:true, db path:C:\\ProgramData\\queue"), std::string::npos);
  EXPECT_NE(text.find("Request_Succeed, event_code=probe_event"), std::string::npos);
  EXPECT_NE(text.find(" End..."), std::string::npos);
  // Milliseconds follow the seconds after a colon, always as three digits, as in "09:05:07:042
  // [tid=12][Info]".
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[tid=\d+\]\[Info\])")));
}

}  // namespace
