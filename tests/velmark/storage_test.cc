/*
 * Exercises the event queue through RequestStorage and checks its effects by opening the same
 * SQLite file over a second connection, which sees just what was committed. The running flag of a
 * row links the steps: recording can set it, a failed upload clears it, and loading takes rows
 * with it cleared and sets it again. Some tests edit rows directly to stand in for elapsed time or
 * damage.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "support/machine_fixture.h"
#include "test_keys.h"
#include "velmark/request_storage.h"
#include "velmark/velmark_log.h"
#include "velmark/velmark_utils.h"

namespace {

using velmark::RequestStorage;
using velmark::VelmarkRequest;

constexpr char kDbFolder[] = "C:\\ProgramData\\queue";

class StorageTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    velmark_test::TestKeys();
    // The database file name is derived from the app key, so a new key per test gives each test
    // its own queue.
    config_.app_key = "STOREKEY" + std::to_string(++serial_);
    ASSERT_TRUE(platform::CreateDirectories(kDbFolder));
  }
  std::string HostDb() {
    return Host(std::string(kDbFolder) + "\\" + RequestStorage::FileName(config_.app_key));
  }
  std::shared_ptr<VelmarkRequest> NewRequest(const std::string& code, int priority = 0) {
    auto r =
        std::make_shared<VelmarkRequest>(code, velmark::TextMap{{"k", "v"}}, config_.app_key, 1);
    r->priority = priority;
    r->event_time = 1000;
    return r;
  }
  // Sets a row's attempts and the age of its last failure.
  void Age(int64_t id, int report_count, int64_t seconds_ago) {
    SQLite::Database db(HostDb(), SQLite::OPEN_READWRITE);
    // running is cleared too, otherwise a row recorded as running would be passed over whatever
    // its age.
    SQLite::Statement s(db,
                        "UPDATE velmark_events SET report_count=?, last_upload_failed_time=?, "
                        "running=0 WHERE id=?");
    s.bind(1, report_count);
    s.bind(2, velmark::NowSeconds() - seconds_ago);
    s.bind(3, id);
    s.exec();
  }
  // Returns -1 when the row is gone. The column name is joined into the SQL because SQLite binds
  // values, not names.
  int Column(int64_t id, const char* column) {
    SQLite::Database db(HostDb(), SQLite::OPEN_READONLY);
    SQLite::Statement s(db, std::string("SELECT ") + column +
                                " FROM velmark_events WHERE id=" + std::to_string(id));
    return s.executeStep() ? s.getColumn(0).getInt() : -1;
  }

  VelmarkConfig config_;
  // Static because gtest builds a new fixture object for each test; a plain member would give each
  // the same key.
  static inline int serial_ = 0;
};

TEST_F(StorageTest, RecordUpdateDeleteRoundTrip) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(kDbFolder, config_));
  auto r = NewRequest("e1");
  // The second argument is stored in running; 1 marks the row as already taken, so loading leaves
  // it out. The call also fills in row_id, which the checks below use to find the row.
  ASSERT_TRUE(storage.RecordRequest(*r, 1));
  ASSERT_GT(r->row_id, 0);
  EXPECT_EQ(Column(r->row_id, "report_count"), 0);
  EXPECT_EQ(Column(r->row_id, "last_upload_failed_time"), 0);
  EXPECT_EQ(Column(r->row_id, "running"), 1);

  r->report_count = 2;
  ASSERT_TRUE(storage.UpdateRequest(*r));
  EXPECT_EQ(Column(r->row_id, "report_count"), 2);
  EXPECT_EQ(Column(r->row_id, "running"), 1);
  r->report_count = 3;
  // Unlike UpdateRequest, this clears running, which is what lets the load below take the row
  // again.
  ASSERT_TRUE(storage.UpdateFailedRequest(*r));
  EXPECT_EQ(Column(r->row_id, "running"), 0);

  auto loaded = storage.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->event_code, "e1");
  EXPECT_EQ(loaded[0]->report_count, 3u);
  EXPECT_EQ(loaded[0]->params.at("k"), "v");
  EXPECT_FALSE(loaded[0]->body.empty());
  EXPECT_EQ(Column(r->row_id, "running"), 1);
  EXPECT_TRUE(storage.DeleteRequest(r->row_id));
  EXPECT_FALSE(storage.DeleteRequest(r->row_id));
}

TEST_F(StorageTest, EligibilityBackOffAndOrder) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(kDbFolder, config_));
  // With nine attempts a row needs no wait. After ten, 63 seconds are too few and 66 enough; after
  // eleven, 80 are too few and 82 enough.
  struct Case {
    int report_count;
    int64_t seconds_ago;
    bool taken;
  } cases[] = {// Rows not taken yet are a second short of their wait: a second may pass meanwhile.
               {9, 0, true},
               {10, 63, false},
               {10, 66, true},
               {11, 80, false},
               {11, 82, true}};
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    auto r = NewRequest("age");
    storage.RecordRequest(*r, 1);
    Age(r->row_id, c.report_count, c.seconds_ago);
    ids.push_back(r->row_id);
  }
  auto loaded = storage.LoadPendingRequests();
  std::set<int64_t> taken;
  for (auto& r : loaded) taken.insert(r->row_id);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(taken.count(ids[i]) == 1, cases[i].taken) << "case " << i;

  // Higher priority first even when newer; then oldest row first; ten at most.
  for (int i = 0; i < 12; ++i) storage.RecordRequest(*NewRequest("p0"), 0);
  auto high = NewRequest("p2", 2);
  storage.RecordRequest(*high, 0);
  // The rows taken by the first load are still running and stay out. Twelve new rows of priority 0
  // and one of priority 2 compete for ten places, so the limit is really reached.
  loaded = storage.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 10u);
  EXPECT_EQ(loaded[0]->event_code, "p2");
  EXPECT_LT(loaded[1]->row_id, loaded[2]->row_id);
}

TEST_F(StorageTest, CorruptRowIsDroppedAndDoesNotBlockTheQueue) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(kDbFolder, config_));
  auto good1 = NewRequest("good1");
  storage.RecordRequest(*good1, 0);
  {
    // The bad rows get ids between good1 and good2, so loading must pass them to reach good2. One
    // holds valid JSON of the wrong shape, the other no JSON. The inner scope closes this
    // connection before the load.
    SQLite::Database db(HostDb(), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO velmark_events (event_code, priority, report_count, event_time, "
        "event_content, last_upload_failed_time, running) VALUES ('bad', 0, 0, 0, "
        "'{\"a\": 1}', 0, 0)");
    db.exec(
        "INSERT INTO velmark_events (event_code, priority, report_count, event_time, "
        "event_content, last_upload_failed_time, running) VALUES ('bad2', 0, 0, 0, 'not "
        "json', 0, 0)");
  }
  auto good2 = NewRequest("good2");
  storage.RecordRequest(*good2, 0);
  auto loaded = storage.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->event_code, "good1");
  EXPECT_EQ(loaded[1]->event_code, "good2");
  EXPECT_EQ(Column(good2->row_id, "running"), 1);
  SQLite::Database db(HostDb(), SQLite::OPEN_READONLY);
  // Two rows left means the bad ones were deleted, not just skipped.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM velmark_events").getInt(), 2);
}

TEST_F(StorageTest, OnlyTheFirstProcessOfAKeyHandsRunningRowsBack) {
  auto first = std::make_unique<RequestStorage>();
  ASSERT_TRUE(first->Init(kDbFolder, config_));
  auto r = NewRequest("held");
  first->RecordRequest(*r, 1);
  RequestStorage second;  // the mutex is held by `first`: no reset
  ASSERT_TRUE(second.Init(kDbFolder, config_));
  EXPECT_EQ(Column(r->row_id, "running"), 1);
  first.reset();
  RequestStorage third;  // `second` still holds the name
  ASSERT_TRUE(third.Init(kDbFolder, config_));
  EXPECT_EQ(Column(r->row_id, "running"), 1);
}

TEST_F(StorageTest, PastItsBoundTheQueueDropsItsOldestEventsAndLogsHowMany) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(kDbFolder, config_));
  constexpr uint64_t kBound = 256 << 10;
  storage.set_max_bytes(kBound);
  // The SDK log lies beside the test program: only this test's part of it is read.
  auto& log = Velmark::Logger::Instance();
  Velmark::Logger::SetEnabled(true);
  // Flushed before the size is taken, so that lines of earlier tests lie before log_start.
  log.Flush();
  std::string log_file = Host(log.path());
  size_t log_start = platform::FileSize(log.path()).value_or(0);
  // 600 events with 1000 bytes of padding come to more than 600000 bytes, over twice the bound of
  // 262144, so part of them has to go.
  constexpr int kEvents = 600;
  int64_t newest = 0;
  for (int i = 0; i < kEvents; ++i) {
    auto r = std::make_shared<VelmarkRequest>(
        "e", velmark::TextMap{{"i", std::to_string(i)}, {"pad", std::string(1000, 'x')}},
        config_.app_key, 1);
    bool turn = i % 2 == 0;  // half inside a transaction, as the transport's turns make them
    if (turn) storage.BeginBatch();
    // Every third event is stored as running. The check for a gapless range below thus also shows
    // that running rows are dropped in their turn.
    ASSERT_TRUE(storage.RecordRequest(*r, i % 3 == 0));
    if (turn) storage.EndBatch();
    newest = r->row_id;
  }
  log.Flush();
  Velmark::Logger::SetEnabled(false);

  SQLite::Database db(HostDb(), SQLite::OPEN_READONLY);
  int64_t rows = db.execAndGet("SELECT COUNT(*) FROM velmark_events").getInt64();
  EXPECT_GT(rows, 100);
  EXPECT_LT(rows, kEvents);
  // Only the oldest went: what is left runs without a gap up to the newest.
  EXPECT_EQ(db.execAndGet("SELECT MAX(id) FROM velmark_events").getInt64(), newest);
  // With MAX(id) equal to newest this proves there is no gap: if newest is 600 and 200 rows are
  // left, the smallest id must be 401.
  EXPECT_EQ(db.execAndGet("SELECT MIN(id) FROM velmark_events").getInt64(), newest - rows + 1);
  // Deleted rows can leave free pages in the file, so its size alone would overstate the queue;
  // free pages are subtracted before multiplying by the page size.
  EXPECT_LE(db.execAndGet("SELECT (page_count - freelist_count) * page_size FROM "
                          "pragma_page_count, pragma_freelist_count, pragma_page_size")
                .getInt64(),
            int64_t{kBound});

  std::ifstream in(log_file);
  in.seekg(static_cast<std::streamoff>(log_start));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::regex line(R"(queue over 262144 bytes: dropped the (\d+) oldest events)");
  int64_t logged = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    logged += std::stoll((*it)[1]);
  EXPECT_EQ(logged, kEvents - rows);
}

TEST_F(StorageTest, GarbageFileIsMovedAsideAndTheQueueWorks) {
  // 4096 bytes of Z carry no SQLite header. The file must be in place before Init, which has to
  // move it aside as .corrupt and start a new one.
  ASSERT_TRUE(platform::WriteWholeFile(
      std::string(kDbFolder) + "\\" + RequestStorage::FileName(config_.app_key),
      std::string(4096, 'Z')));
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(kDbFolder, config_));
  auto r = NewRequest("after");
  ASSERT_TRUE(storage.RecordRequest(*r, 0));
  EXPECT_EQ(storage.LoadPendingRequests().size(), 1u);
  EXPECT_TRUE(platform::PathExists(storage.path() + ".corrupt"));
}

TEST_F(StorageTest, AWriterWaitsForAnotherConnectionsLock) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(kDbFolder, config_));
  SQLite::Database other(HostDb(), SQLite::OPEN_READWRITE);
  // The exclusive lock is taken before the thread starts, so that RecordRequest runs into it. The
  // call succeeds when it waits out the 300 ms instead of giving up with a busy error.
  other.exec("BEGIN EXCLUSIVE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  auto r = NewRequest("waited");
  EXPECT_TRUE(storage.RecordRequest(*r, 1));
  release.join();
  EXPECT_GT(r->row_id, 0);
}

TEST_F(StorageTest, EmptyDbPathUsesTheRoamingVelmarkFolder) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init("", config_));
  EXPECT_EQ(storage.path(),
            platform::JoinPath(platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData),
                               "Lumacor", "velmark", RequestStorage::FileName(config_.app_key)));
  EXPECT_TRUE(platform::PathExists(storage.path()));
}

}  // namespace
