// On Windows the platform's last error is the thread's own GetLastError value.
#include "platform/win_error.h"

#include <windows.h>

#include <cerrno>

namespace platform {

// Gives the same results as the Linux version's switch, so a change to one belongs in both. It
// takes C runtime errno values, not GetLastError numbers.
uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENOSPC:
      return kErrorDiskFull;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case EBADF:
      return kErrorInvalidHandle;
    case ETIMEDOUT:
      return kErrorTimeout;
    default:
      return kErrorInvalidParameter;
  }
}

// Shares its slot with the Win32 API: a system call made after the failure can overwrite the
// value, so read it first.
uint32_t LastError() { return ::GetLastError(); }
void SetLastError(uint32_t error) { ::SetLastError(error); }

}  // namespace platform
