// The folder's final path with every link and junction resolved, without the "\\?\" prefix.
#include "platform/real_folder.h"

#include "platform/win32_util_win.h"

namespace platform {

std::optional<std::string> RealHostFolder(const std::string& host_folder) {
  // No access rights are needed to ask for the path, but a folder opens only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  win32::Handle folder(::CreateFileW(win32::Wide(host_folder).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return std::nullopt;
  wchar_t buffer[32768];
  DWORD n = ::GetFinalPathNameByHandleW(folder.get(), buffer, static_cast<DWORD>(std::size(buffer)),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small, n is the size needed, not a length written.
  if (n == 0 || n >= std::size(buffer)) return std::nullopt;
  std::wstring_view path(buffer, n);
  // Tested first, since the shorter prefix matches here too: \\?\UNC\server\share becomes
  // \\server\share.
  if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win32::Narrow(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  return win32::Narrow(path);
}

}  // namespace platform
