/*
 * Carries out file calls with Windows semantics on a Linux file system. Path-based calls turn the
 * Windows path into a host path first, then use POSIX calls or std::filesystem, and failures are
 * translated into Windows error numbers kept in LastError. Where Linux is more lenient than
 * Windows, as with read-only files and opening folders, the code checks before it acts. A File
 * owns one descriptor from Open until Close, and its reads and writes work on that descriptor
 * without looking at the path again.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Maps the path and sets LastError when that fails.
std::optional<std::string> Host(std::string_view path) {
  auto host = ToHostPath(path);
  if (!host) SetLastError(kErrorPathNotFound);
  return host;
}

// Returns false so that a caller can record the error and leave in one expression. Pass errno
// straight from the failed call, before another library call can change it.
bool Fail(int err) {
  SetLastError(WinErrorFromErrno(err));
  return false;
}

// On Linux std::filesystem reports system errors with errno numbers, so the value can go through
// the same translation.
bool Fail(const std::error_code& ec) { return Fail(ec.value()); }

bool Succeed() {
  SetLastError(kErrorSuccess);
  return true;
}

// Read-only here means that no write bit is set for owner, group or others: 0444 and 0555 count,
// 0644 doesn't. A path that can't be examined counts as writable, which leaves the error to the
// call that follows.
bool HostReadOnly(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// FILETIME counts 100-nanosecond steps from 1601; this is the Unix epoch of 1970 on that scale.
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

}  // namespace

// Any failure counts as absence, and LastError then holds the reason. Links are followed, so a
// link whose target is gone doesn't exist by this test.
bool PathExists(std::string_view path) { return GetFileAttributes(path).has_value(); }

bool IsDirectory(std::string_view path) {
  auto attributes = GetFileAttributes(path);
  return attributes && (*attributes & kFileAttributeDirectory);
}

std::optional<uint32_t> GetFileAttributes(std::string_view path) {
  auto host = Host(path);
  if (!host) return std::nullopt;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    Fail(errno);
    return std::nullopt;
  }
  // Only three attributes are ever reported. A plain file with mode 0444 gives archive plus
  // read-only, a folder with mode 0755 gives the directory bit alone.
  uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if ((st.st_mode & 0222) == 0) attributes |= kFileAttributeReadOnly;
  return attributes;
}

bool SetReadOnly(std::string_view path, bool read_only) {
  auto host = Host(path);
  if (!host) return false;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) return Fail(errno);
  // Setting read-only drops all three write bits, but clearing it gives write access back to the
  // owner alone: 0664 becomes 0444 and then 0644. The read and execute bits stay as they are.
  mode_t mode = read_only ? (st.st_mode & ~0222) : (st.st_mode | 0200);
  return ::chmod(host->c_str(), mode) == 0 ? Succeed() : Fail(errno);
}

bool CreateDirectories(std::string_view path) {
  auto host = Host(path);
  if (!host) return false;
  std::error_code ec;
  fs::create_directories(*host, ec);
  // The outcome decides, not the error code: a folder that is there at the end is a success,
  // whether this call made it or it existed before.
  if (fs::is_directory(*host)) return Succeed();
  // EEXIST stands in when no error was reported and yet the path is not a folder.
  return Fail(ec ? ec.value() : EEXIST);
}

bool DeleteFile(std::string_view path) {
  auto host = Host(path);
  if (!host) return false;
  struct stat st;
  // lstat looks at a link itself, so a link to a folder passes the folder test below and is
  // unlinked like a file.
  if (::lstat(host->c_str(), &st) != 0) return Fail(errno);
  if (S_ISDIR(st.st_mode)) return Fail(EACCES);
  // On Linux unlink depends on the permissions of the containing folder, not on those of the file.
  // Without this test a read-only file would be deleted, which Windows refuses.
  if (HostReadOnly(*host)) return Fail(EACCES);
  return ::unlink(host->c_str()) == 0 ? Succeed() : Fail(errno);
}

bool RemoveTree(std::string_view path) {
  auto host = Host(path);
  if (!host) return false;
  std::error_code ec;
  // A missing path is no error for remove_all, so removing it succeeds. Links inside the tree are
  // removed without touching their targets, and read-only bits are not consulted as they are in
  // DeleteFile.
  fs::remove_all(*host, ec);
  if (ec) return Fail(ec);
  return Succeed();
}

bool MoveFileReplace(std::string_view from, std::string_view to) {
  auto host_from = Host(from);
  auto host_to = Host(to);
  if (!host_from || !host_to) return false;
  // rename could replace an empty folder when the source is a folder too; a folder as the target
  // is refused before it comes to that.
  if (fs::is_directory(*host_to)) return Fail(EACCES);
  if (::rename(host_from->c_str(), host_to->c_str()) == 0) return Succeed();
  // rename can't cross file systems and reports EXDEV for that. Only this error leads to the copy
  // and removal below; others are final.
  if (errno != EXDEV) return Fail(errno);
  std::error_code ec;
  fs::copy_file(*host_from, *host_to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(ec);
  fs::remove(*host_from, ec);
  return Succeed();
}

bool CopyFile(std::string_view from, std::string_view to, bool overwrite) {
  auto host_from = Host(from);
  auto host_to = Host(to);
  if (!host_from || !host_to) return false;
  std::error_code ec;
  // copy_file below is told to overwrite, so this test alone keeps an existing target when
  // overwrite is false.
  if (!overwrite && fs::exists(*host_to, ec)) return Fail(EEXIST);
  fs::copy_file(*host_from, *host_to, fs::copy_options::overwrite_existing, ec);
  return ec ? Fail(ec) : Succeed();
}

std::optional<uint64_t> FileSize(std::string_view path) {
  auto host = Host(path);
  if (!host) return std::nullopt;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    Fail(errno);
    return std::nullopt;
  }
  // stat gives folders a size as well, but that is the host's bookkeeping and not a file length,
  // so it isn't handed out.
  if (S_ISDIR(st.st_mode)) {
    Fail(EISDIR);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> CreationTime(std::string_view path) {
  auto host = Host(path);
  if (!host) return std::nullopt;
  struct statx stx;
  // Plain stat has no birth time, hence statx. It may succeed without filling every requested
  // field, and stx_mask tells which ones it did fill.
  if (::statx(AT_FDCWD, host->c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    Fail(errno);
    return std::nullopt;
  }
  // File systems without a birth time give the modification time instead.
  const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  // One second is 10,000,000 steps and one step is 100 ns. With tv_sec 1 and tv_nsec 500 the
  // result is 116444736000000000 + 10000000 + 5 = 116444736010000005. Times before 1970 come out
  // right too, as the unsigned sum wraps back into range.
  return kUnixEpochAsFiletime + static_cast<uint64_t>(t.tv_sec) * 10000000ULL + t.tv_nsec / 100;
}

std::optional<uint64_t> FreeBytesAvailable(std::string_view path) {
  // The path is made absolute first because only a full path names its drive; a relative one takes
  // the drive of the current directory.
  std::string full = FullPath(path, CurrentDirectory());
  auto letter = DriveLetter(full);
  const DriveInfo* drive = letter ? Machine().FindDrive(*letter) : nullptr;
  if (!drive) {
    SetLastError(kErrorPathNotFound);
    return std::nullopt;
  }
  // A figure set for the drive takes precedence over what the host reports.
  if (drive->free_bytes) return drive->free_bytes;
  struct statvfs vfs;
  if (::statvfs(drive->host_folder.c_str(), &vfs) != 0) {
    Fail(errno);
    return std::nullopt;
  }
  // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize: 1000
  // blocks of 4096 bytes give 4096000. The cast comes first so that the product is computed in 64
  // bits.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::optional<std::vector<FolderEntry>> ListFolder(std::string_view path) {
  auto host = Host(path);
  if (!host) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*host, ec);
  if (ec) {
    Fail(ec);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    FolderEntry e;
    e.name = it->path().filename().string();
    // is_directory follows links and is_symlink doesn't, so a link to a folder is marked as both.
    // A caller that descends into folders has to look at is_link to avoid leaving the tree.
    e.is_directory = it->is_directory(ec);
    if (!e.is_directory) e.size = it->file_size(ec);
    e.is_link = it->is_symlink(ec);
    entries.push_back(std::move(e));
  }
  // The host returns entries in no particular order. Sorting by bytes makes the result repeatable,
  // with "B" before "a".
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

File File::Open(std::string_view path, Access access, Disposition disposition) {
  File f;
  auto host = Host(path);
  if (!host) {
    f.error_ = kErrorPathNotFound;
    return f;
  }
  // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case Access::kAppend:
      // With O_APPEND the kernel moves to the end of the file before each write, so a write after
      // Seek still lands at the end.
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  switch (disposition) {
    case Disposition::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case Disposition::kOpenExisting:
      break;
    case Disposition::kOpenAlways:
      flags |= O_CREAT;
      break;
    case Disposition::kTruncateExisting:
      flags |= O_TRUNC;
      break;
  }
  // Checked ahead of open, since a privileged process may open a file for writing despite its mode
  // bits. It also comes before O_TRUNC could empty the file.
  if (access != Access::kRead && HostReadOnly(*host)) {
    f.error_ = kErrorAccessDenied;
    SetLastError(f.error_);
    return f;
  }
  struct stat st;
  // Linux lets a folder be opened for reading, while a plain CreateFileW refuses it with access
  // denied, so folders are turned away here.
  if (::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    f.error_ = kErrorAccessDenied;
    SetLastError(f.error_);
    return f;
  }
  // Any ".exe" file can be started on Windows, a downloaded one too: a new one is created runnable.
  mode_t mode = EndsWithNoCase(path, ".exe") ? 0755 : 0644;
  // The mode matters only when open creates the file, and the process umask still trims it. An
  // existing file keeps its mode, even when it is truncated.
  f.fd_ = ::open(host->c_str(), flags, mode);
  if (f.fd_ < 0) {
    // CreateFileW tells a missing folder from a missing file.
    f.error_ = errno == ENOENT && !fs::is_directory(fs::path(*host).parent_path())
                   ? kErrorPathNotFound
               : errno == EEXIST ? kErrorFileExists
                                 : WinErrorFromErrno(errno);
    SetLastError(f.error_);
  } else {
    Succeed();
  }
  return f;
}

// The source gives up its descriptor; otherwise both destructors would close the same number.
File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Assigning a File to itself must do nothing, as Close would otherwise drop the descriptor it is
  // about to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

// Zero means the end of the file. Fewer bytes than asked for is a normal result, so a caller that
// needs them all has to call again. A read interrupted by a signal is repeated.
std::optional<size_t> File::Read(void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail(errno);
    return std::nullopt;
  }
  return static_cast<size_t>(n);
}

bool File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // write may accept only part of the data: if it takes 4 of 10 bytes, the next pass sends the
  // other 6. After an error, bytes from earlier passes are already in the file.
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// pread takes its own offset and leaves the file position alone, so these reads don't disturb a
// sequence of Read calls.
std::optional<size_t> File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail(errno);
    return std::nullopt;
  }
  return static_cast<size_t>(n);
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    p += n;
    // The offset has to advance with the data, since pwrite doesn't move the file position.
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Counts from the start of the file. A position past the end is accepted, and the file grows only
// when something is written there.
bool File::Seek(uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0 ? true : Fail(errno);
}

std::optional<uint64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    Fail(errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

// Growing fills the new part with zero bytes, and shrinking discards the tail. The file position
// stays where it was in both cases.
bool File::SetSize(uint64_t size) {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? true : Fail(errno);
}

// fdatasync gives EINVAL for descriptors that can't be synchronised, such as pipes; there is
// nothing to flush then, so that counts as success.
bool File::Flush() { return ::fdatasync(fd_) == 0 || errno == EINVAL ? true : Fail(errno); }

// Can be called repeatedly: after the first call fd_ is -1 and later calls, the destructor's
// included, do nothing. Zero is a valid descriptor, hence the test for >= 0.
void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
