#include "velmark/request_storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/machine.h"
#include "velmark/velmark_log.h"
#include "velmark/velmark_utils.h"

namespace velmark {
namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS velmark_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code "
    "TEXT,priority INTEGER,report_count INTEGER,event_time BIGINT,event_content "
    "BLOB,last_upload_failed_time INTEGER,running INTEGER)";
constexpr char kInsert[] =
    "INSERT INTO velmark_events (event_code, priority, report_count, event_time, event_content, "
    "last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)";

void Power(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_double(context,
                        std::pow(sqlite3_value_double(args[0]), sqlite3_value_double(args[1])));
}

constexpr int kBusyTimeoutMs = 2000;

std::string Folder(const std::string& db_path) {
  if (!db_path.empty()) {
    return db_path.back() == '\\' ? db_path : db_path + "\\";
  }
  return RoamingSubfolder("velmark");  // empty when it cannot be made: the bare name is used
}

}  // namespace

std::string ParamsJson(const TextMap& params) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : params) object[key] = value;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RequestStorage::FileName(const std::string& app_key) {
  return "vm_" + app_key + "_0e.db";
}

RequestStorage::RequestStorage() = default;
RequestStorage::~RequestStorage() = default;

bool RequestStorage::Init(const std::string& db_path, const VelmarkConfig& config) {
  config_ = config;
  path_ = Folder(db_path) + FileName(config.app_key);
  // The database sits on the machine's drives; a path outside them maps to nothing.
  std::string host = platform::ToHostPath(path_).value_or(FileName(config.app_key));
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      db_ = std::make_unique<SQLite::Database>(host, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      // Processes of one application key share the file: a writer waits for another's
      // transaction instead of failing (and losing the event's row) at once.
      db_->setBusyTimeout(kBusyTimeoutMs);
    } catch (const std::exception& e) {
      VLOG_ERROR(std::string("db init error:") + e.what() + ", path: " + path_);
      return false;
    }
    if (CreateTableIfNotExist()) break;
    // A file that is not a database would keep every later run from queueing: it is moved aside
    // once and a fresh queue made in its place.
    if (attempt > 0 || db_->getErrorCode() != SQLITE_NOTADB) return false;
    db_.reset();
    VLOG_ERROR("queue database unreadable, moved aside: " + path_);
    for (const char* suffix : {"-wal", "-shm"}) platform::DeleteFile(path_ + suffix);
    platform::MoveFileReplace(path_, path_ + ".corrupt");
  }
  UpdateRequestState();
  return true;
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    sqlite3_create_function(db_->getHandle(), "POWER", 2, SQLITE_UTF8, nullptr, Power, nullptr,
                            nullptr);
    db_->exec(kCreateTable);
    SQLite::Statement probe(*db_, "SELECT POWER(2, 2)");
    probe.executeStep();
    // FULL: a commit is on the disk when it returns, so a handed-over event survives the loss of
    // power too. Its flush comes once per turn of the transport's loop, which batches its writes:
    // the analytics benchmark still uploads over 1,000 events a second, and Report never waits.
    db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return true;
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequestState() {
  try {
    auto created = platform::NamedMutex::Create("TVelmarkClient_" + config_.app_key);
    mutex_ = std::move(created.handle);
    if (created.already_existed) return true;
    db_->exec("UPDATE velmark_events SET running = 0");
    VLOG_ERROR("update db state........");
    return true;
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    return true;
  }
}

bool RequestStorage::RecordRequest(VelmarkRequest& request, int running) {
  try {
    SQLite::Statement insert(*db_, kInsert);
    insert.bind(1, request.event_code);
    insert.bind(2, request.priority);
    insert.bind(3, static_cast<int64_t>(request.report_count));
    insert.bind(4, request.event_time);
    std::string content = ParamsJson(request.params);
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, 0);
    insert.bind(7, running);
    insert.exec();
    SQLite::Statement last(*db_, "SELECT last_insert_rowid()");
    if (last.executeStep()) request.row_id = last.getColumn(0).getInt64();
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    return false;
  }
  if (UsedBytes() > max_bytes_) TrimOldest(request.row_id);
  return true;
}

// Pages in use, not the file's size: the pages of deleted rows are reused before the file grows.
uint64_t RequestStorage::UsedBytes() {
  try {
    return static_cast<uint64_t>(
        db_->execAndGet("SELECT (page_count - freelist_count) * page_size FROM pragma_page_count, "
                        "pragma_freelist_count, pragma_page_size")
            .getInt64());
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    return 0;
  }
}

void RequestStorage::TrimOldest(int64_t keep_id) {
  uint64_t low_water = max_bytes_ - max_bytes_ / 8;
  int64_t dropped = 0;
  try {
    // A savepoint works inside the turn's transaction and outside one alike: the trim is one
    // commit either way.
    db_->exec("SAVEPOINT trim");
    SQLite::Statement oldest(
        *db_,
        "DELETE FROM velmark_events WHERE id IN (SELECT id FROM velmark_events "
        "WHERE id <> ? ORDER BY id LIMIT 16)");
    while (UsedBytes() > low_water) {
      oldest.bind(1, keep_id);
      int changed = oldest.exec();
      oldest.reset();
      if (changed == 0) break;  // only the new row is left
      dropped += changed;
    }
    db_->exec("RELEASE trim");
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    try {
      db_->exec("ROLLBACK TO trim");
      db_->exec("RELEASE trim");
    } catch (const std::exception&) {
    }
    return;
  }
  if (dropped > 0)
    VLOG_ERROR("queue over " + std::to_string(max_bytes_) + " bytes: dropped the " +
               std::to_string(dropped) + " oldest events");
}

bool RequestStorage::DeleteRequest(int64_t row_id) {
  try {
    return db_->exec("DELETE FROM velmark_events WHERE id=" + std::to_string(row_id)) == 1;
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::Update(const VelmarkRequest& request, bool hand_back) {
  try {
    std::string sql = hand_back ? "UPDATE velmark_events SET event_content = ?, report_count = ?, "
                                  "last_upload_failed_time = ?, running = ? WHERE id="
                                : "UPDATE velmark_events SET event_content = ?, report_count = ?, "
                                  "last_upload_failed_time = ? WHERE id=";
    SQLite::Statement update(*db_, sql + std::to_string(request.row_id));
    std::string content = ParamsJson(request.params);
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, static_cast<int64_t>(request.report_count));
    update.bind(3, NowSeconds());
    if (hand_back) update.bind(4, 0);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequest(const VelmarkRequest& request) { return Update(request, false); }

bool RequestStorage::UpdateFailedRequest(const VelmarkRequest& request) {
  return Update(request, true);
}

void RequestStorage::BeginBatch() {
  try {
    db_->exec("BEGIN IMMEDIATE");
    in_batch_ = true;
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
  }
}

void RequestStorage::EndBatch() {
  if (!in_batch_) return;
  in_batch_ = false;
  try {
    db_->exec("COMMIT");
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("db query error:") + e.what());
    try {
      db_->exec("ROLLBACK");
    } catch (const std::exception&) {
    }
  }
}

std::vector<std::shared_ptr<VelmarkRequest>> RequestStorage::LoadPendingRequests() {
  std::vector<std::shared_ptr<VelmarkRequest>> loaded;
  try {
    std::string now = std::to_string(NowSeconds());
    std::string query =
        "SELECT * FROM velmark_events WHERE running = 0 AND  ( report_count < 10 OR  ( " + now +
        " - last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  )  )  ORDER BY "
        "priority DESC  , id ASC  , report_count DESC  LIMIT 10";
    SQLite::Transaction transaction(*db_);
    SQLite::Statement select(*db_, query);
    SQLite::Statement mark(*db_, "UPDATE velmark_events SET running=1 WHERE id=?");
    while (select.executeStep()) {
      std::string code = select.getColumn(1).getString();
      std::string content = select.getColumn(5).getString();
      auto json = nlohmann::json::parse(content, nullptr, false);
      bool strings = json.is_object();
      if (strings)
        for (const auto& item : json.items()) strings = strings && item.value().is_string();
      if (!strings) {
        // Such a row can never be uploaded; left in place it would head every later batch and
        // keep the rows behind it waiting for ever, so it goes and the batch carries on.
        VLOG_ERROR("LoadPendingRequests json parse error");
        db_->exec("DELETE FROM velmark_events WHERE id=" +
                  std::to_string(select.getColumn(0).getInt64()));
        continue;
      }
      TextMap params;
      for (const auto& item : json.items()) params[item.key()] = item.value().get<std::string>();
      auto request = std::make_shared<VelmarkRequest>(code, std::move(params), config_.app_key,
                                                      config_.upload_mode);
      request->row_id = select.getColumn(0).getInt64();
      request->priority = select.getColumn(2).getInt();
      request->report_count = static_cast<uint32_t>(select.getColumn(3).getInt64());
      request->event_time = select.getColumn(4).getInt64();
      loaded.push_back(request);
      mark.bind(1, request->row_id);
      mark.exec();
      mark.reset();
    }
    transaction.commit();
  } catch (const std::exception& e) {
    VLOG_ERROR(std::string("LoadPendingRequests db error:") + e.what());
  }
  return loaded;
}

}  // namespace velmark
