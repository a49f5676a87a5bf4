// What the state folder's secrets need of the host: key files only their owner may read, and the
// lock that keeps two servers starting on one fresh folder from mixing their keys. POSIX modes and
// flock on Linux (private_files_linux.cc); on Windows (private_files_win.cc) the files keep the
// folder's permissions (a test's temporary folder is the user's own) and the lock is LockFileEx.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace services {

// Opens `path` for writing ("wb"), made or cut to empty, readable by its owner only.
FILE* OpenPrivateFile(const std::string& path);

// Holds an exclusive lock on the file `path` (made when missing) while it lives.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  intptr_t handle_ = -1;  // a descriptor, or a HANDLE
  bool locked_ = false;
};

}  // namespace services
