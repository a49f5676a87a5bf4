// The event queue database: events not yet uploaded, kept across runs. Only the transport's main
// thread calls it. Several processes of one application key may share the file (WAL); the first of
// them (the holder of the named mutex) hands rows left "running" by a dead process back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "velmark/velmark_config.h"
#include "velmark/velmark_request.h"

namespace SQLite {
class Database;
}

namespace velmark {

// The most the queue may hold, in bytes of database pages in use: the collector may be away for
// weeks. Past it the oldest events go first, down to 7/8 of it, so that a trim comes once per many
// inserts rather than with each.
inline constexpr uint64_t kMaxQueueBytes = 32ull << 20;

class RequestStorage {
 public:
  RequestStorage();
  ~RequestStorage();

  bool Init(const std::string& db_path, const VelmarkConfig& config);
  bool RecordRequest(VelmarkRequest& request, int running);
  bool DeleteRequest(int64_t row_id);
  bool UpdateRequest(const VelmarkRequest& request);
  bool UpdateFailedRequest(const VelmarkRequest& request);
  std::vector<std::shared_ptr<VelmarkRequest>> LoadPendingRequests();
  // One transaction around the writes of a turn of the transport's loop, so that a turn costs
  // one commit, not one per event.
  void BeginBatch();
  void EndBatch();

  // The bound of the queue (tests shorten it).
  void set_max_bytes(uint64_t bytes) { max_bytes_ = bytes; }

  // The file the database lives in (a Windows path).
  const std::string& path() const { return path_; }
  // The database's file name for an application key.
  static std::string FileName(const std::string& app_key);

 private:
  bool CreateTableIfNotExist();
  bool UpdateRequestState();
  bool Update(const VelmarkRequest& request, bool hand_back);
  uint64_t UsedBytes();
  void TrimOldest(int64_t keep_id);

  VelmarkConfig config_;
  std::string path_;
  std::unique_ptr<SQLite::Database> db_;
  platform::NamedMutex mutex_;
  bool in_batch_ = false;
  uint64_t max_bytes_ = kMaxQueueBytes;
};

// The record as stored: one compact JSON object of strings, keys in order, non-ASCII kept.
std::string ParamsJson(const TextMap& params);

}  // namespace velmark
