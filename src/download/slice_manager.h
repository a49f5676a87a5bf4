// The slices of one run, the temporary file they write into, and the run's bookkeeping around
// them: cutting, the index file (save and load), flushing, the completeness test with its digest,
// and the finishing step that renames the temporary file into place.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/file_info.h"
#include "download/options.h"
#include "download/rate_limiter.h"
#include "download/result.h"
#include "download/slice.h"
#include "download/target_file.h"

namespace kavro {

inline constexpr char kIndexMagic[] = "KAVRO:EASY-FILE-DOWNLOAD(2.0)";
inline constexpr size_t kIndexMagicSize = sizeof(kIndexMagic) - 1;

class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(std::shared_ptr<const Options> options, std::string redirect_url);

  const Options* options() const { return options_.get(); }
  const std::string& redirect_url() const { return redirect_url_; }
  int64_t file_size() const { return file_size_; }
  void set_file_size(int64_t size) { file_size_ = size; }
  const std::string& content_md5() const { return content_md5_; }
  void set_content_md5(std::string md5) { content_md5_ = std::move(md5); }
  // The file's validators as this run's file-information request reported them.
  const Validators& validators() const { return validators_; }
  void set_validators(Validators validators) { validators_ = std::move(validators); }
  const std::string& index_path() const { return index_path_; }
  TargetFile* target_file() const { return target_file_.get(); }
  // The download's speed cap (null without one); used on the run's thread only.
  RateLimiter* limiter() const { return limiter_.get(); }
  const std::vector<std::shared_ptr<Slice>>& slices() const { return slices_; }

  // Disk plus buffered bytes over all slices, read without locks.
  int64_t Downloaded() const;
  // Creates the temporary file at full size and cuts the slices.
  Result CreateTmpFileAndSlices(bool accept_ranges);
  // One line per slice: "<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n".
  std::string SliceTable() const;
  void LogSliceTable() const;

  // Restores slices and the temporary file from the index; anything but SUCCESSED means that the
  // saved progress cannot be used.
  Result LoadIndex(int64_t file_size, const std::string& content_md5);
  bool SaveIndex() const;
  // The index text (magic and JSON) as SaveIndex writes it, at the time `now`.
  std::string IndexText(int64_t now) const;

  bool FlushAll();
  // A slice's response showed that the server ignores ranges (a 200 with the whole file of the
  // same version). Written and read on the run's thread only.
  bool ranges_ignored() const { return ranges_ignored_; }
  void set_ranges_ignored() { ranges_ignored_ = true; }
  // Replaces the slices by one that asks for the whole file from byte 0. Every slice must have
  // been stopped.
  void UseOneSlice();
  // The next slice to transfer, or null. Logs "Re-download slice<%d>." when it picks one again.
  Slice* PickNextSlice();
  Result CheckComplete(bool with_digest);
  // Stops every slice, saves the index, optionally checks, renames into place. `stopped`: the run
  // ends because of `stop`, and the slices still in transfer keep the bytes they have written.
  Result Finish(CURLM* multi, bool final_check, bool stopped = false);

  // Slice buffers are handed from finished slices to the next ones: a fresh block for every
  // 10 MiB slice would cost the page faults of the whole file again. A block of exactly `size`
  // bytes from the pool, else a new one (null when memory is short); blocks of other sizes are
  // released, so that pooled and running buffers stay within the disk cache.
  std::unique_ptr<char[]> TakeBuffer(int64_t size);
  void ReturnBuffer(std::unique_ptr<char[]> block, int64_t size);

 private:
  bool SlicesAddUp() const;
  Result LoadParsed(const std::string& json_text, int64_t file_size, const std::string& md5);
  Result CheckDigest();
  // Makes the current slices visible to the progress and speed threads.
  void PublishSlices();

  std::shared_ptr<const Options> options_;
  std::string redirect_url_;
  int64_t file_size_ = -1;
  std::string content_md5_;
  std::string index_path_;
  std::vector<std::shared_ptr<Slice>> slices_;
  // A copy of slices_ for the threads that read progress without locks: slices_ belongs to the
  // run's thread, and replacing it while another thread walks it would be a race.
  std::atomic<std::shared_ptr<const std::vector<std::shared_ptr<Slice>>>> published_;
  Validators validators_;
  bool ranges_ignored_ = false;
  std::unique_ptr<RateLimiter> limiter_;
  std::shared_ptr<TargetFile> target_file_;
  std::mutex pool_lock_;
  std::vector<std::pair<int64_t, std::unique_ptr<char[]>>> buffer_pool_;
};

}  // namespace kavro
