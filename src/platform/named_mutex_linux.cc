/*
 * Implements named mutexes as shared flock locks on files under the machine root. Acquire turns
 * the name into a folder and file, takes the folder's guard, probes whether another handle holds
 * the file, and then takes its own shared lock. The descriptor becomes the handle, and closing it
 * gives up the hold. Lock files are not deleted, so a file on disk does not mean that the name is
 * in use; only a lock on it does.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/machine.h"
#include "platform/named_mutex_locks_linux.h"
#include "platform/win_error.h"

namespace platform {
namespace internal {

std::string NamedObjectFolder(const std::string& kind, const std::string& name_space) {
  std::error_code ec;
  std::filesystem::path folder =
      std::filesystem::path(Machine().root) / "objects" / kind / name_space;
  std::filesystem::create_directories(folder, ec);
  // Judged by the result rather than by the error code, so a folder that was already there counts
  // as success.
  return std::filesystem::is_directory(folder, ec) ? folder.string() : std::string();
}

int Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

FolderGuard::FolderGuard(const std::string& folder) {
  int fd = OpenLockFile(folder + "/.guard", true);
  if (fd < 0) {
    // Saved at once, since later calls may change errno; fd_ stays -1, which is how locked()
    // reports the failure.
    error_ = errno;
    return;
  }
  if (int err = Flock(fd, LOCK_EX); err != 0) {
    error_ = err;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FolderGuard::~FolderGuard() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

int OpenLockFile(const std::string& path, bool create) {
  int flags = O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// flock locks belong to the open file, not the process, so this fresh open also conflicts with
// handles held by the same process. Acquire must therefore probe before taking its own lock, or it
// would find itself. Closing the descriptor drops the trial lock if it was granted.
bool HeldByOthers(const std::string& path) {
  int fd = OpenLockFile(path, false);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace internal

namespace {

NamedMutexResult Failure(uint32_t error) {
  NamedMutexResult result;
  result.error = error;
  return result;
}

}  // namespace

NamedMutexResult NamedMutex::Acquire(std::string_view name, bool create) {
  auto place = PlaceNamedObject(name, Machine().user_name);
  if (!place) return Failure(kErrorInvalidParameter);
  std::string folder = internal::NamedObjectFolder("mutex", place->name_space);
  if (folder.empty()) return Failure(kErrorPathNotFound);
  // Held until return, so no other Acquire in this folder can run between the probe and the shared
  // lock.
  internal::FolderGuard guard(folder);
  if (!guard.locked()) return Failure(WinErrorFromErrno(guard.error()));

  std::string path = folder + "/" + place->file_name;
  bool existed = internal::HeldByOthers(path);
  if (!existed && !create) return Failure(kErrorFileNotFound);
  // O_CREAT is harmless for Open, which has already returned if nobody holds the name.
  int fd = internal::OpenLockFile(path, true);
  if (fd < 0) return Failure(WinErrorFromErrno(errno));
  if (int err = internal::Flock(fd, LOCK_SH); err != 0) {
    ::close(fd);
    return Failure(WinErrorFromErrno(err));
  }
  NamedMutexResult result;
  result.handle = NamedMutex(fd);
  result.already_existed = existed;
  return result;
}

void NamedMutex::Close() {
  if (handle_ >= 0) ::close(handle_);  // drops the shared lock: the name is free when none is left
  // Makes a second Close, or the destructor after Close, do nothing instead of closing a reused
  // descriptor number.
  handle_ = -1;
}

}  // namespace platform
