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

  // The file the database lives in (a Windows path).
  const std::string& path() const { return path_; }
  // The database's file name for an application key.
  static std::string FileName(const std::string& app_key);

 private:
  bool CreateTableIfNotExist();
  bool UpdateRequestState();
  bool Update(const VelmarkRequest& request, bool hand_back);

  VelmarkConfig config_;
  std::string path_;
  std::unique_ptr<SQLite::Database> db_;
  platform::NamedMutex mutex_;
  bool in_batch_ = false;
};

// The record as stored: one compact JSON object of strings, keys in order, non-ASCII kept.
std::string ParamsJson(const TextMap& params);

}  // namespace velmark
