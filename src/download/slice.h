// One byte range of the file: its transfer (a libcurl easy handle in the run's multi handle), its
// share of the disk cache, and how many of its bytes are in the file (disk bytes) or still in its
// buffer. The counters are atomic because the progress and speed threads read them without locks.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "download/file_info.h"
#include "download/result.h"

namespace kavro {

class SliceManager;

enum class SliceStatus : int32_t {
  kWaiting = 0,
  kAssigned = 1,
  kTransferring = 2,
  kFailed = 3,
  kComplete = 4,
  kEndedAtUnknownEnd = 5,
};

class Slice {
 public:
  Slice(int32_t index, int64_t begin, int64_t end, int64_t disk_bytes,
        std::weak_ptr<SliceManager> manager);
  ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  // end - begin + 1, or -1 when the end is unknown.
  int64_t length() const { return end_ < 0 ? -1 : end_ - begin_ + 1; }
  int64_t disk_bytes() const { return disk_bytes_.load(); }
  int64_t buffered_bytes() const { return buffered_bytes_.load(); }
  int64_t downloaded() const { return disk_bytes_.load() + buffered_bytes_.load(); }
  bool IsComplete() const { return end_ >= 0 && length() == downloaded(); }

  SliceStatus status() const { return status_; }
  void set_status(SliceStatus status) { status_ = status; }
  int32_t failures() const { return failures_; }
  void CountFailure() { ++failures_; }
  CURL* easy() const { return easy_; }
  // The running transfer's share of the disk cache and of the speed cap (0 when not running).
  int64_t cache_size() const { return cache_share_; }
  int64_t speed_cap() const { return speed_cap_; }

  // Starts the transfer from begin + disk bytes with a buffer of `cache_size` bytes and a speed
  // cap.
  Result Start(CURLM* multi, int64_t cache_size, int64_t max_speed);
  // Ends the transfer (removing it from `multi`) and flushes or resets the slice according to
  // `reset_policy`; FLUSH_TMP_FILE_FAILED when buffered bytes could not be written.
  Result Stop(CURLM* multi, int32_t reset_policy);
  // Writes the buffered bytes to the file.
  bool Flush();
  // Whether the finished transfer's response was the range asked for (checked when the transfer
  // ends without having delivered a body, e.g. an empty error page).
  bool ResponseAccepted();
  // Whether the finished transfer's response was the whole file (a 200 of the same version) to a
  // ranged request: the server ignores ranges.
  bool RangesIgnored() const { return ranges_ignored_; }
  // Whether the transfer waits for the speed cap; Unpause lets it continue (its held bytes may
  // arrive inside the call).
  bool paused() const { return paused_; }
  void Unpause();

 private:
  static size_t WriteBodyCallback(char* data, size_t size, size_t count, void* self);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  size_t OnBody(const char* data, int64_t length);
  bool CheckResponse();
  int64_t WriteToFile(const char* data, int64_t length);
  bool FlushLocked();
  void Reset();
  void ReleaseTransfer(CURLM* multi);
  // Hands the buffer back to the manager's pool (the caller holds buffer_lock_).
  void ReleaseBuffer(SliceManager& manager);
  bool SetOptions(int64_t max_speed, bool ranged);

  const int32_t index_;
  const int64_t begin_;
  const int64_t end_;
  std::atomic<int64_t> disk_bytes_;
  std::atomic<int64_t> buffered_bytes_{0};
  std::mutex buffer_lock_;
  std::unique_ptr<char[]> buffer_;
  // The block actually held: the share, but no more than one write block (see Start).
  int64_t buffer_capacity_ = 0;
  int64_t cache_share_ = 0;
  int64_t speed_cap_ = 0;
  CURL* easy_ = nullptr;
  curl_slist* header_chunk_ = nullptr;
  SliceStatus status_ = SliceStatus::kWaiting;
  int32_t failures_ = 0;
  std::weak_ptr<SliceManager> manager_;
  // The response of the current transfer: set from its header lines, checked at its first body.
  int64_t request_offset_ = 0;
  long response_status_ = 0;
  std::string content_range_;
  Validators response_validators_;
  int64_t response_length_ = -1;
  bool ranges_ignored_ = false;
  bool paused_ = false;
  bool response_checked_ = false;
  bool response_ok_ = false;
};

}  // namespace kavro
