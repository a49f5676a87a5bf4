// POSIX shared memory named "/zenvora-v1-<machine id>-<safe name>". The users of a block are
// counted with the flock protocol of named objects (named_mutex_locks_linux.h) on a lock file
// under <machine root>/objects/shm/: the user that finds no other holder on closing unlinks the
// block. A block left in /dev/shm by crashed users is unlinked and made fresh by the next creator,
// so stale bytes never reach a new user.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/machine.h"
#include "platform/named_mutex.h"
#include "platform/named_mutex_locks_linux.h"
#include "platform/win_error.h"

namespace platform {
namespace {

SharedMemoryResult Failure(uint32_t error) {
  SharedMemoryResult result;
  result.error = error;
  return result;
}

// Opens (or makes) the host object and maps it; nullptr with errno set on failure.
void* MapObject(const std::string& object_name, bool fresh, size_t& size) {
  int flags = O_RDWR | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : 0);
  if (fresh) ::shm_unlink(object_name.c_str());  // left by users that crashed
  int fd = ::shm_open(object_name.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  void* data = MAP_FAILED;
  int err = 0;
  struct stat st;
  if (fresh ? ::ftruncate(fd, static_cast<off_t>(size)) != 0 : ::fstat(fd, &st) != 0) {
    err = errno;
  } else {
    if (!fresh) size = static_cast<size_t>(st.st_size);
    data =
        size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    err = size == 0 ? EINVAL : errno;
  }
  ::close(fd);
  if (data == MAP_FAILED) {
    if (fresh) ::shm_unlink(object_name.c_str());
    errno = err;
    return nullptr;
  }
  return data;
}

}  // namespace

SharedMemoryResult SharedMemory::Acquire(std::string_view name, size_t size, bool create) {
  const MachineInfo& machine = Machine();
  auto place = PlaceNamedObject(name, machine.user_name);
  if (!place || (create && size == 0)) return Failure(kErrorInvalidParameter);
  std::string folder = internal::NamedObjectFolder("shm", place->name_space);
  if (folder.empty()) return Failure(kErrorPathNotFound);
  internal::FolderGuard guard(folder);
  if (!guard.locked()) return Failure(WinErrorFromErrno(guard.error()));

  std::string lock_path = folder + "/" + place->file_name;
  bool existed = internal::HeldByOthers(lock_path);
  if (!existed && !create) return Failure(kErrorFileNotFound);
  std::string object_name = "/zenvora-v1-" + machine.id + "-" +
                            SafeObjectFileName(place->name_space + "/" + place->file_name);
  // Failures below release what they took by hand: the block's Close would wait for our guard.
  int user_lock = internal::OpenLockFile(lock_path, true);
  if (user_lock < 0) return Failure(WinErrorFromErrno(errno));
  void* data = MapObject(object_name, !existed, size);
  int err = data ? internal::Flock(user_lock, LOCK_SH) : errno;
  if (err != 0) {
    if (data) ::munmap(data, size);
    ::close(user_lock);
    return Failure(WinErrorFromErrno(err));
  }
  SharedMemoryResult result;
  result.block.data_ = data;
  result.block.size_ = size;
  result.block.user_lock_ = user_lock;
  result.block.folder_ = folder;
  result.block.object_name_ = object_name;
  result.already_existed = existed;
  return result;
}

void SharedMemory::Close() {
  if (data_) ::munmap(data_, size_);
  if (user_lock_ >= 0) {
    // Under the guard nobody can join between our test and the unlink. Our own shared lock is
    // upgraded: it succeeds only when no other user holds the file.
    internal::FolderGuard guard(folder_);
    if (guard.locked() && data_ && ::flock(user_lock_, LOCK_EX | LOCK_NB) == 0) {
      ::shm_unlink(object_name_.c_str());
    }
    ::close(user_lock_);
  }
  Reset();
}

SharedMemoryResult ImageSharedSection(std::string_view section_name, size_t size) {
  struct stat st;
  if (::stat("/proc/self/exe", &st) != 0) return Failure(WinErrorFromErrno(errno));
  char identity[64];
  std::snprintf(identity, sizeof identity, "%llx-%llx-", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // Global: a shared data section does not depend on the user that started the image.
  return SharedMemory::Create(
      "Global\\zenvora-image-" + std::string(identity) + std::string(section_name), size);
}

}  // namespace platform
