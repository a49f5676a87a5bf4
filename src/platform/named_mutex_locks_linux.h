// Inside the platform layer only: the flock protocol behind named objects.
//
// Every handle of a named object holds LOCK_SH on the object's lock file for its whole life, so the
// kernel drops it when the process ends, also by a crash. "Somebody holds the name" is a LOCK_EX |
// LOCK_NB attempt on a fresh open of the file that fails. Checking and taking the shared lock
// happen under an exclusive lock of the namespace folder's ".guard" file, so two creators cannot
// both find the name free, and a last user cannot miss a newcomer.
#pragma once

#include <string>

namespace platform::internal {

// <machine root>/objects/<kind>/<name_space>, made when missing; empty when it cannot be made.
std::string NamedObjectFolder(const std::string& kind, const std::string& name_space);

// Holds LOCK_EX on "<folder>/.guard" for its life.
class FolderGuard {
 public:
  explicit FolderGuard(const std::string& folder);
  ~FolderGuard();
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  bool locked() const { return fd_ >= 0; }
  int error() const { return error_; }  // errno when not locked

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Opens a lock file close-on-exec (so children do not inherit the hold); -1 with errno set.
int OpenLockFile(const std::string& path, bool create);
// True when some open of the file holds a lock (a fresh LOCK_EX | LOCK_NB fails).
bool HeldByOthers(const std::string& path);
// Blocking flock that retries on EINTR; 0 or errno.
int Flock(int fd, int operation);

}  // namespace platform::internal
