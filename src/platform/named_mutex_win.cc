// Named mutexes are kernel mutexes (CreateMutexW / OpenMutexW). Nobody waits on them: holding a
// handle is what keeps the name alive, and the kernel closes it when its process ends.
#include "platform/named_mutex.h"

#include "platform/win32_util_win.h"

#include "platform/win_error.h"

namespace platform {
namespace {

NamedMutexResult Failure(uint32_t error) {
  NamedMutexResult result;
  result.error = error;
  return result;
}

}  // namespace

NamedMutexResult NamedMutex::Acquire(std::string_view name, bool create) {
  std::wstring object = win32::KernelObjectName(name);
  if (object.empty()) return Failure(kErrorInvalidParameter);
  HANDLE h = create ? ::CreateMutexW(nullptr, FALSE, object.c_str())
                    : ::OpenMutexW(SYNCHRONIZE, FALSE, object.c_str());
  DWORD error = ::GetLastError();
  if (!h) return Failure(error);
  NamedMutexResult result;
  result.already_existed = create ? error == ERROR_ALREADY_EXISTS : true;
  // Kernel handles fit in 32 bits on 64-bit Windows (HandleToLong).
  result.handle = NamedMutex(HandleToLong(h));
  return result;
}

void NamedMutex::Close() {
  if (handle_ >= 0) ::CloseHandle(LongToHandle(handle_));
  handle_ = -1;
}

}  // namespace platform
