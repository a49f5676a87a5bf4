/*
 * Carries one run's slices from cutting to the finished file. CreateTmpFileAndSlices makes the
 * temporary file and the slices, PickNextSlice hands them out one at a time, and Finish stops
 * them, saves the index, checks the result and renames the file. The code here walks slices_
 * directly, while Downloaded reads the published copy, so a change to the list reaches it only
 * through PublishSlices. Slices get a weak reference to the manager, which must therefore already
 * be owned by a shared_ptr when they are created.
 */
#include "download/slice_manager.h"

#include <new>

#include "download/engine_log.h"
#include "download/file_digest.h"
#include "download/slice_cutting.h"
#include "platform/files.h"
#include "platform/win_error.h"

namespace kavro {

SliceManager::SliceManager(std::shared_ptr<const Options> options, std::string redirect_url)
    : options_(std::move(options)), redirect_url_(std::move(redirect_url)) {
  index_path_ = options_->target_file_path + ".efdindex";
  if (options_->max_speed > 0) limiter_ = std::make_unique<RateLimiter>(options_->max_speed);
}

int64_t SliceManager::Downloaded() const {
  // The loaded pointer keeps this list and its slices alive for the whole walk, even when a new
  // list is published meanwhile.
  auto slices = published_.load();
  int64_t sum = 0;
  if (slices) {
    for (const auto& slice : *slices) sum += slice->downloaded();
  }
  return sum;
}

void SliceManager::PublishSlices() {
  published_.store(std::make_shared<const std::vector<std::shared_ptr<Slice>>>(slices_));
}

void SliceManager::UseOneSlice() {
  slices_.clear();
  // The new slice starts with 0 disk bytes, so the old slices' progress drops out of Downloaded
  // once the list is published.
  slices_.push_back(std::make_shared<Slice>(0, 0, file_size_ - 1, 0, weak_from_this()));
  PublishSlices();
  LogSliceTable();
}

bool SliceManager::SlicesAddUp() const { return file_size_ >= 0 && Downloaded() == file_size_; }

Result SliceManager::CreateTmpFileAndSlices(bool accept_ranges) {
  // If creation fails below, target_file_ stays null: CheckComplete then skips the digest and
  // Finish returns before the rename.
  target_file_.reset();
  auto file = std::make_shared<TargetFile>(options_->target_file_path + ".kavro");
  {
    // The lock is recursive, so Open can take it again on this thread. A file of unknown size is
    // created with 0 bytes.
    std::lock_guard guard(file->lock());
    if (!CreateFileAtSize(file->path(), file_size_ < 0 ? 0 : file_size_) || !file->Open()) {
      EngineLog(*options_, "Create target file failed, GLE: %d.\n",
                static_cast<int>(platform::LastError()));
      return Result::CREATE_TARGET_FILE_FAILED;
    }
  }
  target_file_ = file;
  slices_.clear();
  for (const SliceRange& range :
       CutSlices(file_size_, accept_ranges, options_->slice_policy, options_->slice_policy_value)) {
    slices_.push_back(
        std::make_shared<Slice>(range.index, range.begin, range.end, 0, weak_from_this()));
  }
  PublishSlices();
  LogSliceTable();
  return Result::SUCCESSED;
}

std::string SliceManager::SliceTable() const {
  std::string table;
  for (const auto& slice : slices_) {
    table += "<" + std::to_string(slice->index()) + "> [" + std::to_string(slice->begin()) + "~" +
             std::to_string(slice->end());
    table += slice->end() == -1 ? "] (*), Disk: "
                                : "] (" + std::to_string(slice->length()) + "), Disk: ";
    table += std::to_string(slice->disk_bytes()) +
             ", Buffer: " + std::to_string(slice->buffered_bytes()) + "\r\n";
  }
  return table;
}

void SliceManager::LogSliceTable() const { EngineLog(*options_, "%s", SliceTable().c_str()); }

bool SliceManager::FlushAll() {
  bool ok = true;
  // Flush stands before the &&, so one slice's failure does not keep the later ones from being
  // flushed.
  for (const auto& slice : slices_) ok = slice->Flush() && ok;
  return ok;
}

// Looks for a waiting slice first, then a failed one, and last one that ended at an unknown end.
// Null means that nothing can be started now, not that the download is complete.
Slice* SliceManager::PickNextSlice() {
  auto first = [this](SliceStatus status) -> Slice* {
    for (const auto& slice : slices_) {
      if (slice->status() == status) return slice.get();
    }
    return nullptr;
  };
  Slice* picked = first(SliceStatus::kWaiting);
  if (!picked) {
    if (Slice* failed = first(SliceStatus::kFailed)) {
      // With slice_retry_times at 3, a slice with 3 failures is not picked again, and later failed
      // slices are not looked at.
      if (failed->failures() >= options_->slice_retry_times) return nullptr;
      picked = failed;
    } else if (first(SliceStatus::kTransferring)) {
      // A running transfer still changes the byte total, so an open-ended slice is judged only
      // after the transfers have ended.
      return nullptr;
    } else if (Slice* open_ended = first(SliceStatus::kEndedAtUnknownEnd)) {
      // Without a known size there is nothing to compare with, so the end of the transfer counts
      // as completion. With a known size the total must match, or the slice is fetched again.
      if (file_size_ < 0 || SlicesAddUp()) {
        open_ended->set_status(SliceStatus::kComplete);
        return nullptr;
      }
      picked = open_ended;
    } else {
      return nullptr;
    }
    EngineLog(*options_, "Re-download slice<%d>.\n", picked->index());
  }
  // None of the searches above looks for kAssigned, so the next call cannot hand out the same
  // slice.
  picked->set_status(SliceStatus::kAssigned);
  return picked;
}

// Needs a non-null target_file_, which CheckComplete tests before the call. A hash in the options
// takes precedence over content_md5_.
Result SliceManager::CheckDigest() {
  const Options& options = *options_;
  bool by_option = !options.hash.empty();
  EngineLog(options,
            by_option ? "Start calculate temp file hash.\n" : "Start calculate temp file md5.\n");
  std::optional<std::string> digest;
  {
    // Held for the whole calculation, so that no other thread can write to, close or rename the
    // file through TargetFile in between.
    std::lock_guard guard(target_file_->lock());
    digest = FileDigest(*target_file_, by_option ? options.hash_type : 0, *options.stop_event);
  }
  if (!digest) {
    EngineLog(options, by_option ? "Calculate temp file hash failed.\n"
                                 : "Calculate temp file md5 failed.\n");
    return Result::CALCULATE_HASH_FAILED;
  }
  EngineLog(options, by_option ? "Temp file hash: %s.\n" : "Temp file md5: %s.\n", digest->c_str());
  bool passed =
      by_option ? HexDigestEquals(*digest, options.hash) : ContentMd5Matches(*digest, content_md5_);
  EngineLog(options, passed ? "Hash check passed.\n" : "Hash check not pass.\n");
  return passed ? Result::SUCCESSED : Result::HASH_VERIFY_NOT_PASS;
}

Result SliceManager::CheckComplete(bool with_digest) {
  // With an unknown size the byte total proves nothing, so only a passed digest can turn this
  // result into success.
  Result base = Result::NOT_CLEARLY_RESULT;
  if (file_size_ >= 0) {
    int64_t sum = Downloaded();
    if (sum != file_size_) {
      EngineLog(*options_, "Slices total size(%lld) not qualified(%lld).\n",
                static_cast<long long>(sum), static_cast<long long>(file_size_));
      return Result::SLICE_DOWNLOAD_FAILED;
    }
    base = Result::SUCCESSED;
  }
  const Options& options = *options_;
  // Policy 0 checks the digest whatever the size, policy 1 only when the size is unknown, and
  // other values not at all.
  bool policy_applies = options.hash_policy == 0 || (options.hash_policy == 1 && file_size_ < 0);
  bool have_digest = !options.hash.empty() || (!content_md5_.empty() && options.use_content_md5);
  if (!with_digest || !policy_applies || !have_digest || !target_file_) return base;
  return CheckDigest();
}

std::unique_ptr<char[]> SliceManager::TakeBuffer(int64_t size) {
  std::lock_guard guard(pool_lock_);
  for (auto it = buffer_pool_.begin(); it != buffer_pool_.end(); ++it) {
    if (it->first == size) {
      std::unique_ptr<char[]> block = std::move(it->second);
      buffer_pool_.erase(it);
      return block;
    }
  }
  // Blocks of other sizes are released before the new one is allocated, so that old and new memory
  // do not add up.
  buffer_pool_.clear();
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(size)]);
}

// `size` must be the size the block was allocated with, because TakeBuffer matches on this number
// alone.
void SliceManager::ReturnBuffer(std::unique_ptr<char[]> block, int64_t size) {
  if (!block || size <= 0) return;
  std::lock_guard guard(pool_lock_);
  buffer_pool_.emplace_back(size, std::move(block));
}

Result SliceManager::Finish(CURLM* multi, bool final_check, bool stopped_by_user) {
  const Options& options = *options_;
  EngineLog(options, "Start flushing cache to disk.\n");
  // Under the default policy a slice in transfer starts over. A killed run keeps what the last
  // periodic index recorded of such a slice, though; a stop, which can write its bytes out and
  // record them exactly, would otherwise lose more than a kill (up to a whole slice per
  // transfer). The bytes written are the validated range from the slice's start, so they are kept
  // as the flush policy keeps them; failed slices are still reset.
  int32_t policy = options.slice_reset_policy;
  if (stopped_by_user && policy == 0) policy = 1;
  Result stopped = Result::SUCCESSED;
  for (const auto& slice : slices_) {
    // A failure does not end the loop, as every slice has to leave the multi handle. If several
    // fail, the last failure is returned.
    Result result = slice->Stop(multi, policy);
    if (result != Result::SUCCESSED) stopped = result;
  }
  // Saved after the stops, when the flushes have settled the slices' disk bytes, and before the
  // early returns, so that an unsuccessful run leaves an index behind.
  if (!SaveIndex()) EngineLog(options, "Flush index file failed.\n");
  if (stopped != Result::SUCCESSED) return stopped;
  if (!target_file_) return Result::UNKNOWN_ERROR;
  if (final_check) {
    Result checked = CheckComplete(true);
    // Bytes that failed their digest can never become right by resuming: the next run starts
    // afresh instead of checking the same bytes again.
    if (checked == Result::HASH_VERIFY_NOT_PASS) platform::DeleteFile(index_path_);
    if (checked != Result::SUCCESSED) return checked;
  }
  if (!target_file_->RenameTo(options.target_file_path)) {
    EngineLog(options, "Rename file failed, GLE: %u, %s => %s.\n",
              static_cast<unsigned>(platform::LastError()), target_file_->path().c_str(),
              options.target_file_path.c_str());
    return Result::RENAME_TMP_FILE_FAILED;
  }
  // The index goes only after the rename: deleted earlier, its progress would be lost if the
  // rename failed. A leftover index is logged but does not fail the run.
  if (index_path_.empty() || !platform::DeleteFile(index_path_)) {
    EngineLog(options, "Remove index file failed.\n");
  }
  EngineLog(options, "Flush cache to disk successful.\n");
  return Result::SUCCESSED;
}

}  // namespace kavro
