#include "download/slice.h"
#include "download/extra_trust.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "download/engine_log.h"
#include "download/response_check.h"
#include "download/slice_manager.h"

namespace kavro {
namespace {

constexpr long kReceiveBufferSize = 512 * 1024;

// The largest block written to the file at once. The transfers all run on one thread, so while a
// block is being written no socket is read; the kernel keeps receiving into the socket buffers
// meanwhile, so a short write costs no network time, where a whole 10 MiB slice written in one go
// (slowed down by the kernel's dirty-page throttling) left the connection idle for up to 100 ms.
// A block of the size of one socket read is also still in the processor's cache when it is
// written: measured against 2 MiB blocks, it takes about 40% less system time per byte.
constexpr int64_t kWriteBlockSize = kReceiveBufferSize;

// Whether a response's validators allow it to be the run's file: a validator that both name and
// that differs tells another version.
bool SameVersion(const Validators& run, const Validators& response) {
  auto differs = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && a != b;
  };
  return !differs(run.etag, response.etag) && !differs(run.last_modified, response.last_modified);
}

}  // namespace

Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t disk_bytes,
             std::weak_ptr<SliceManager> manager)
    : index_(index),
      begin_(begin),
      end_(end),
      disk_bytes_(disk_bytes),
      manager_(std::move(manager)) {
  if (IsComplete()) status_ = SliceStatus::kComplete;
}

Slice::~Slice() {
  // The multi handle is gone by now (the run stops every slice before releasing it).
  if (easy_) curl_easy_cleanup(easy_);
  if (header_chunk_) curl_slist_free_all(header_chunk_);
}

bool Slice::SetOptions(int64_t max_speed, bool ranged) {
  auto manager = manager_.lock();
  const Options& options = *manager->options();
  const std::string& redirect_url = manager->redirect_url();
  bool ok = true;
  auto set = [&](CURLoption option, auto value, const char* text) {
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK) {
      EngineLog(options, "curl_easy_setopt(curl_, %s) failed, return: %ld.\n", text,
                static_cast<long>(code));
      ok = false;
    }
  };
  set(CURLOPT_VERBOSE, 0L, "CURLOPT_VERBOSE, 0L");
  set(CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : options.url.c_str()),
      "CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str())");
  if (!options.proxy.empty()) {
    set(CURLOPT_PROXY, options.proxy.c_str(),
        "CURLOPT_PROXY, slice_manager_->options()->proxy.c_str()");
  }
  SetExtraTrust(easy_, options.extra_ca_file);
  set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL, 1L");
  set(CURLOPT_FOLLOWLOCATION, 1L, "CURLOPT_FOLLOWLOCATION, 1L");
  if (options.min_speed == -1) {
    set(CURLOPT_LOW_SPEED_LIMIT, 0L, "CURLOPT_LOW_SPEED_LIMIT, 0L");
    set(CURLOPT_LOW_SPEED_TIME, 0L, "CURLOPT_LOW_SPEED_TIME, 0L");
  } else {
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_speed),
        "CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed");
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.min_speed_duration),
        "CURLOPT_LOW_SPEED_TIME, slice_manager_->options()->min_speed_duration");
  }
  set(CURLOPT_NOPROGRESS, 1L, "CURLOPT_NOPROGRESS, 1L");
  // The cap is held by the manager's limiter (libcurl's own cap overshoots on fast connections,
  // and two limits on one transfer together fall short of the cap).
  set(CURLOPT_FORBID_REUSE, 0L, "CURLOPT_FORBID_REUSE, 0L");
  // Larger socket reads than libcurl's 16 KiB default halve the system time per byte; under a
  // speed cap the reads stay no larger than a twentieth of a second's worth, so the cap stays
  // smooth.
  long receive_buffer = kReceiveBufferSize;
  if (max_speed > 0 && max_speed / 20 < receive_buffer) {
    receive_buffer = std::max<long>(static_cast<long>(max_speed / 20), 1024);
  }
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, receive_buffer);
  set(CURLOPT_WRITEFUNCTION, &Slice::WriteBodyCallback,
      "CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback");
  set(CURLOPT_WRITEDATA, static_cast<void*>(this), "CURLOPT_WRITEDATA, this");
  // The header lines tell whether the response is the range asked for.
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Slice::HeaderCallback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, static_cast<void*>(this));
  for (const auto& [name, value] : options.headers) {
    header_chunk_ = curl_slist_append(header_chunk_, (name + ": " + value).c_str());
  }
  // A ranged request names the version it continues: a server whose file changed answers 200 with
  // the new file, which the response check refuses, instead of a range of foreign bytes.
  std::string if_range = manager->validators().IfRangeValue();
  if (ranged && !if_range.empty()) {
    header_chunk_ = curl_slist_append(header_chunk_, ("If-Range: " + if_range).c_str());
  }
  if (header_chunk_) {
    set(CURLOPT_HTTPHEADER, header_chunk_, "CURLOPT_HTTPHEADER, header_chunk_");
  }
  return ok;
}

Result Slice::Start(CURLM* multi, int64_t cache_size, int64_t max_speed) {
  auto manager = manager_.lock();
  if (!manager) return Result::UNKNOWN_ERROR;
  const Options& options = *manager->options();
  status_ = SliceStatus::kTransferring;
  {
    std::lock_guard guard(buffer_lock_);
    ReleaseBuffer(*manager);
    if (cache_size > 0) {
      int64_t block = std::min(cache_size, kWriteBlockSize);
      buffer_ = manager->TakeBuffer(block);
      if (buffer_) {
        buffer_capacity_ = block;
        cache_share_ = cache_size;
      }
    }
  }
  auto drop = [this, &manager] {
    std::lock_guard guard(buffer_lock_);
    if (easy_) curl_easy_cleanup(easy_);
    easy_ = nullptr;
    if (header_chunk_) curl_slist_free_all(header_chunk_);
    header_chunk_ = nullptr;
    ReleaseBuffer(*manager);
    speed_cap_ = 0;
  };
  easy_ = curl_easy_init();
  if (!easy_) {
    EngineLog(options, "curl_easy_init failed.\n");
    drop();
    return Result::INIT_CURL_FAILED;
  }
  request_offset_ = begin_ + disk_bytes_.load();
  SetOptions(max_speed, request_offset_ > 0 || end_ >= 0);
  speed_cap_ = max_speed > 0 ? max_speed : 0;
  response_status_ = 0;
  content_range_.clear();
  response_validators_ = Validators{};
  response_length_ = -1;
  ranges_ignored_ = false;
  response_checked_ = false;
  response_ok_ = false;
  if (end_ < 0) {
    CURLcode code = curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE,
                                     static_cast<curl_off_t>(request_offset_));
    EngineLog(options, "Slice<%d>, Range: %lld-INFINITE.\n", index_,
              static_cast<long long>(request_offset_));
    if (code != CURLE_OK) {
      EngineLog(options, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(code),
                curl_easy_strerror(code));
      drop();
      return Result::SET_CURL_OPTION_FAILED;
    }
  } else {
    char range[64];
    std::snprintf(range, sizeof(range), "%lld-%lld", static_cast<long long>(request_offset_),
                  static_cast<long long>(end_));
    CURLcode code = curl_easy_setopt(easy_, CURLOPT_RANGE, range);
    EngineLog(options, "Slice<%d>, Range: %s.\n", index_, range);
    if (code != CURLE_OK) {
      EngineLog(options, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(code),
                curl_easy_strerror(code));
      drop();
      status_ = SliceStatus::kFailed;
      return Result::SET_CURL_OPTION_FAILED;
    }
  }
  CURLMcode added = curl_multi_add_handle(multi, easy_);
  if (added != CURLM_OK) {
    EngineLog(options, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(added),
              curl_multi_strerror(added));
    drop();
    return Result::ADD_CURL_HANDLE_FAILED;
  }
  return Result::SUCCESSED;
}

size_t Slice::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  auto* slice = static_cast<Slice*>(self);
  std::string_view line(data, size * count);
  // Each response of a redirect chain starts over with its status line.
  if (auto status = ParseStatusLine(line)) {
    slice->response_status_ = *status;
    slice->content_range_.clear();
    slice->response_validators_ = Validators{};
    slice->response_length_ = -1;
  } else if (auto header = ParseHeaderLine(line)) {
    if (header->name == "content-range") {
      slice->content_range_ = header->value;
    } else if (header->name == "etag") {
      slice->response_validators_.etag = header->value;
    } else if (header->name == "last-modified") {
      slice->response_validators_.last_modified = header->value;
    } else if (header->name == "content-length") {
      FileInfo length;
      ApplyHeaderLine(line, length);
      slice->response_length_ = length.content_length;
    }
  }
  return size * count;
}

bool Slice::CheckResponse() {
  if (response_checked_) return response_ok_;
  response_checked_ = true;
  auto manager = manager_.lock();
  if (!manager) return response_ok_ = false;
  const int64_t file_size = manager->file_size();
  SliceRequest request{request_offset_, end_, file_size};
  response_ok_ = AcceptSliceResponse(request, response_status_, content_range_);
  const bool same_version = SameVersion(manager->validators(), response_validators_);
  if (!same_version) {
    response_ok_ = false;
    EngineLog(*manager->options(), "Slice<%d> file changed on the server: %s -> %s.\n", index_,
              manager->validators().IfRangeValue().c_str(),
              response_validators_.IfRangeValue().c_str());
  } else if (!response_ok_) {
    EngineLog(*manager->options(),
              "Slice<%d> response refused, HTTP code: %ld, Content-Range: %s.\n", index_,
              response_status_, content_range_.c_str());
    // The whole file of the same version in answer to a range: the server ignores ranges.
    ranges_ignored_ = response_status_ == 200 && file_size > 0 &&
                      (response_length_ < 0 || response_length_ == file_size);
  }
  return response_ok_;
}

bool Slice::ResponseAccepted() { return CheckResponse(); }

size_t Slice::WriteBodyCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Slice*>(self)->OnBody(data, static_cast<int64_t>(size * count));
}

int64_t Slice::WriteToFile(const char* data, int64_t length) {
  auto manager = manager_.lock();
  TargetFile* file = manager ? manager->target_file() : nullptr;
  if (!file) return 0;
  int64_t written = file->Write(begin_ + disk_bytes_.load(), data, length);
  disk_bytes_ += written;
  return written;
}

size_t Slice::OnBody(const char* data, int64_t length) {
  std::lock_guard guard(buffer_lock_);
  auto manager = manager_.lock();
  if (!manager || !manager->target_file()) return 0;
  if (!CheckResponse()) return 0;
  // Never write past the slice's end: those bytes belong to the next slice.
  if (end_ >= 0 && downloaded() + length > this->length()) return 0;
  if (RateLimiter* limiter = manager->limiter(); limiter && !limiter->Take(length)) {
    paused_ = true;  // libcurl keeps the bytes and hands them over again after the pause
    return CURL_WRITEFUNC_PAUSE;
  }
  if (buffer_) {
    int64_t held = buffered_bytes_.load();
    if (buffer_capacity_ - held >= length) {
      std::memcpy(buffer_.get() + held, data, static_cast<size_t>(length));
      buffered_bytes_ += length;
      return static_cast<size_t>(length);
    }
    int64_t written = held > 0 ? WriteToFile(buffer_.get(), held) : 0;
    buffered_bytes_ = 0;
    if (written < held) return 0;
    if (length <= buffer_capacity_) {
      std::memcpy(buffer_.get(), data, static_cast<size_t>(length));
      buffered_bytes_ = length;
      return static_cast<size_t>(length);
    }
    written = WriteToFile(data, length);
    if (written < length) {
      EngineLog(*manager->options(), "Warning: only write a part of buffer to file: %lld/%lld.\n",
                static_cast<long long>(written), static_cast<long long>(length));
      return 0;
    }
    return static_cast<size_t>(length);
  }
  return WriteToFile(data, length) == length ? static_cast<size_t>(length) : 0;
}

bool Slice::FlushLocked() {
  int64_t held = buffered_bytes_.exchange(0);
  if (held <= 0) return true;
  int64_t written = WriteToFile(buffer_.get(), held);
  if (written < held) {
    if (auto manager = manager_.lock()) {
      EngineLog(*manager->options(), "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
                static_cast<long long>(written), static_cast<long long>(held));
    }
    return false;
  }
  return true;
}

bool Slice::Flush() {
  std::lock_guard guard(buffer_lock_);
  return FlushLocked();
}

void Slice::Reset() {
  std::lock_guard guard(buffer_lock_);
  disk_bytes_ = 0;
  buffered_bytes_ = 0;
}

void Slice::ReleaseBuffer(SliceManager& manager) {
  manager.ReturnBuffer(std::move(buffer_), buffer_capacity_);
  buffer_.reset();
  buffer_capacity_ = 0;
  cache_share_ = 0;
}

void Slice::Unpause() {
  if (!paused_ || !easy_) return;
  paused_ = false;
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void Slice::ReleaseTransfer(CURLM* multi) {
  paused_ = false;
  if (!easy_) return;
  if (multi) {
    CURLMcode code = curl_multi_remove_handle(multi, easy_);
    if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM) {
      if (auto manager = manager_.lock()) {
        EngineLog(*manager->options(), "curl_multi_remove_handle failed: %ld(%s).\n",
                  static_cast<long>(code), curl_multi_strerror(code));
      }
    }
  }
  if (header_chunk_) curl_slist_free_all(header_chunk_);
  header_chunk_ = nullptr;
  curl_easy_cleanup(easy_);
  easy_ = nullptr;
}

Result Slice::Stop(CURLM* multi, int32_t reset_policy) {
  ReleaseTransfer(multi);
  bool reset = false;
  switch (status_) {
    case SliceStatus::kWaiting:
    case SliceStatus::kAssigned:
    case SliceStatus::kComplete:
      reset = false;
      break;
    case SliceStatus::kFailed:
      reset = reset_policy == 0 || reset_policy == 1;
      break;
    case SliceStatus::kTransferring:
      reset = reset_policy == 0;
      break;
    // A transfer that ended cleanly at an unknown end delivered its whole body: dropping it (and
    // the unwritten buffer with it) would lose the tail of the file.
    case SliceStatus::kEndedAtUnknownEnd:
      reset = false;
      break;
  }
  Result result = Result::SUCCESSED;
  if (reset) {
    Reset();
  } else if (!Flush()) {
    result = Result::FLUSH_TMP_FILE_FAILED;
  }
  std::lock_guard guard(buffer_lock_);
  if (auto manager = manager_.lock()) {
    ReleaseBuffer(*manager);
  } else {
    buffer_.reset();
    buffer_capacity_ = 0;
    cache_share_ = 0;
  }
  speed_cap_ = 0;
  return result;
}

}  // namespace kavro
