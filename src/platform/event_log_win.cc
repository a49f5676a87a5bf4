// The system's own export (EvtExportLog with a channel path) into the event log's file format.
// That format cannot be cut, so the size limit is not applied here: a channel of three days is
// what the system keeps, bounded by its own log size settings.
#include <windows.h>

#include <winevt.h>

#include "platform/event_log.h"
#include "platform/win32_util_win.h"

namespace platform {

uint32_t ExportEventLog(std::string_view channel, std::string_view query,
                        std::string_view target_path, uint64_t /*max_bytes*/) {
  std::wstring target = win32::Wide(target_path);
  // EvtExportLog refuses a target that exists.
  if (!::DeleteFileW(target.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return ::GetLastError();
  if (::EvtExportLog(nullptr, win32::Wide(channel).c_str(), win32::Wide(query).c_str(),
                     target.c_str(), EvtExportLogChannelPath))
    return 0;
  DWORD error = ::GetLastError();
  ::DeleteFileW(target.c_str());  // no half export is left
  return error != 0 ? error : ERROR_INVALID_FUNCTION;
}

}  // namespace platform
