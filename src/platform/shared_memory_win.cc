// Named shared memory is a file mapping backed by the paging file: the kernel keeps it while a
// handle or a view is open and drops it with the last one, whichever way its users end.
#include "platform/shared_memory.h"

#include "platform/win32_util_win.h"

#include <cstdio>

#include "platform/win_error.h"

namespace platform {
namespace {

SharedMemoryResult Failure(uint32_t error) {
  SharedMemoryResult result;
  result.error = error;
  return result;
}

}  // namespace

SharedMemoryResult SharedMemory::Acquire(std::string_view name, size_t size, bool create) {
  std::wstring object = win32::KernelObjectName(name);
  if (object.empty() || (create && size == 0)) return Failure(kErrorInvalidParameter);
  HANDLE mapping = create ? ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                 static_cast<DWORD>(uint64_t{size} >> 32),
                                                 static_cast<DWORD>(size), object.c_str())
                          : ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, object.c_str());
  DWORD error = ::GetLastError();
  if (!mapping) return Failure(error);
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) {
    error = ::GetLastError();
    ::CloseHandle(mapping);
    return Failure(error);
  }
  SharedMemoryResult result;
  result.already_existed = create ? error == ERROR_ALREADY_EXISTS : true;
  // The section's own size, as the creator asked for it (a view rounds up to whole pages).
  size_t section_size = size;
  if (result.already_existed) {
    MEMORY_BASIC_INFORMATION info;
    section_size = ::VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
  }
  result.block.data_ = view;
  result.block.size_ = section_size;
  result.block.user_lock_ = HandleToLong(mapping);
  result.block.object_name_ = win32::Narrow(object);
  return result;
}

void SharedMemory::Close() {
  if (data_) ::UnmapViewOfFile(data_);
  if (user_lock_ >= 0) ::CloseHandle(LongToHandle(user_lock_));
  Reset();
}

SharedMemoryResult ImageSharedSection(std::string_view section_name, size_t size) {
  wchar_t path[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) return Failure(::GetLastError());
  win32::Handle file(::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) {
    return Failure(::GetLastError());
  }
  // The image's identity is its file: volume serial number and file index.
  char identity[64];
  std::snprintf(identity, sizeof identity, "%lx-%lx%08lx-", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  return SharedMemory::Create(
      "Global\\zenvora-image-" + std::string(identity) + std::string(section_name), size);
}

}  // namespace platform
