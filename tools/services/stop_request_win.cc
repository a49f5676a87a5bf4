// The process's stop event (platform/stop_event.h), set by a test or by the console's control
// handler, and the starting process's handle: both are waited for together. The parent is
// found in a Tool Help snapshot; a process of that id that started after this one is another
// process that took over the id. Without a parent to watch (started from the host's shell under
// Wine, whose parent is no Windows process), only the event and the time limit end the server.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>

#include "platform/stop_event.h"
#include "platform/win32_util_win.h"
#include "stop_request.h"

namespace services {
namespace {

HANDLE g_stop = nullptr;
HANDLE g_parent = nullptr;

BOOL WINAPI OnControl(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;
}

DWORD ParentId() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The starting process, or nothing when there is none or it has gone.
HANDLE OpenParent() {
  DWORD id = ParentId();
  HANDLE parent =
      id ? ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id) : nullptr;
  if (parent && CreationTime(parent) > CreationTime(::GetCurrentProcess())) {
    ::CloseHandle(parent);
    return nullptr;
  }
  if (parent && ::WaitForSingleObject(parent, 0) == WAIT_OBJECT_0) {
    ::CloseHandle(parent);
    return nullptr;
  }
  return parent;
}

}  // namespace

bool PrepareForStop() {
  g_stop = ::CreateEventW(
      nullptr, TRUE, FALSE,
      platform::win32::Wide(platform::StopEventName(::GetCurrentProcessId())).c_str());
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  g_parent = OpenParent();
  return g_stop != nullptr;
}

void WaitForStop(double max_seconds) {
  HANDLE waited[] = {g_stop, g_parent};
  DWORD limit = max_seconds > 0 ? static_cast<DWORD>(max_seconds * 1000) : INFINITE;
  ::WaitForMultipleObjects(g_parent ? 2 : 1, waited, FALSE, limit);
}

}  // namespace services
