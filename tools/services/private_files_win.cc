#include <windows.h>

#include <cstdint>

#include "platform/win32_util_win.h"
#include "private_files.h"

namespace services {

FILE* OpenPrivateFile(const std::string& path) {
  return _wfopen(platform::win32::Wide(path).c_str(), L"wb");
}

FileLock::FileLock(const std::string& path) {
  HANDLE file = ::CreateFileW(platform::win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<intptr_t>(file);
  OVERLAPPED whole{};
  locked_ = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

FileLock::~FileLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace services
