/*
 * Translates errno values to Windows error numbers and keeps a last error for each thread; the
 * translation does not store its result, so a caller passes it to SetLastError itself.
 */
#include <cerrno>

#include "platform/win_error.h"

namespace platform {
namespace {
// Starts at success in each new thread.
thread_local uint32_t t_last_error = 0;
}

uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOEXEC: return kErrorBadExeFormat;
    case EBADF: return kErrorInvalidHandle;
    case ETIMEDOUT: return kErrorTimeout;
    // Unlisted values, EINVAL among them, end here as 87.
    default: return kErrorInvalidParameter;
  }
}

uint32_t LastError() { return t_last_error; }
void SetLastError(uint32_t error) { t_last_error = error; }

}  // namespace platform
