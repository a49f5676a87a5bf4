/*
 * Creates the temporary file at its size and gives locked access to it by offset. CreateFileAtSize
 * has to run before Open, which expects an existing file. The TargetFile methods here take one
 * recursive lock, so a caller that holds lock() can group several calls into one step.
 */
#include "download/target_file.h"

#include "platform/win_path.h"

namespace kavro {

bool CreateFileAtSize(const std::string& path, int64_t size) {
  if (size < 0) return false;
  std::string parent = platform::ParentPath(path);
  if (!parent.empty() && !platform::CreateDirectories(parent)) return false;
  using platform::File;
  File file = File::Open(path, File::Access::kReadWrite, File::Disposition::kOpenAlways);
  if (file.IsOpen() && file.SetSize(static_cast<uint64_t>(size))) return true;
  // Second way: start from an empty file, then give it its size.
  file = File::Open(path, File::Access::kReadWrite, File::Disposition::kCreateAlways);
  if (!file.IsOpen()) return false;
  if (size == 0) return true;
  // The size is read back to confirm it. An unreadable size counts as 0 and fails, since `size` is
  // above 0 here.
  return file.SetSize(static_cast<uint64_t>(size)) &&
         file.Size().value_or(0) == static_cast<uint64_t>(size);
}

bool TargetFile::Open() {
  std::lock_guard guard(lock_);
  using platform::File;
  file_ = File::Open(path_, File::Access::kReadWrite, File::Disposition::kOpenExisting);
  return file_.IsOpen();
}

bool TargetFile::IsOpen() {
  std::lock_guard guard(lock_);
  return file_.IsOpen();
}

int64_t TargetFile::Write(int64_t offset, const char* bytes, int64_t count) {
  std::lock_guard guard(lock_);
  if (!file_.IsOpen() || bytes == nullptr || count <= 0 || offset < 0) return 0;
  // All or nothing: a failed write reports 0, even if part of the bytes reached the file.
  if (!file_.WriteAt(static_cast<uint64_t>(offset), bytes, static_cast<size_t>(count))) return 0;
  return count;
}

std::optional<size_t> TargetFile::ReadAt(int64_t offset, char* buffer, size_t size) {
  std::lock_guard guard(lock_);
  if (!file_.IsOpen() || offset < 0) return std::nullopt;
  return file_.ReadAt(static_cast<uint64_t>(offset), buffer, size);
}

int64_t TargetFile::Size() {
  std::lock_guard guard(lock_);
  if (file_.IsOpen()) {
    auto size = file_.Size();
    return size ? static_cast<int64_t>(*size) : -1;
  }
  auto size = platform::FileSize(path_);
  return size ? static_cast<int64_t>(*size) : -1;
}

void TargetFile::Close() {
  std::lock_guard guard(lock_);
  file_.Close();
}

bool TargetFile::RenameTo(const std::string& target) {
  std::lock_guard guard(lock_);
  // Windows refuses to move a file that is open without delete sharing, so the handle goes first.
  // After a failed move the file stays closed.
  file_.Close();
  return platform::MoveFileReplace(path_, target);
}

}  // namespace kavro
