/*
 * Writes to the standard error handle piece by piece and gives up silently at the first failed or
 * empty write.
 */
#include "platform/standard_error.h"

#include <windows.h>

namespace platform {

void WriteStandardError(const char* data, size_t size) {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD written = 0;
    // Caps a piece at 64 KiB, so the size fits a DWORD: 0x10001 bytes go out as 0x10000 and then
    // 1.
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

}  // namespace platform
