// The starting process is found in a Tool Help snapshot; a process of that id that started after
// this one is another process that took over the id. Without a parent to watch (started from the
// host's shell under Wine, whose parent is no Windows process), only a stop request and the time
// limit end the server.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>

#include "platform/stop_request.h"
#include "stop_request.h"

namespace services {
namespace {

HANDLE g_parent = nullptr;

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
  if (parent && (CreationTime(parent) > CreationTime(::GetCurrentProcess()) ||
                 ::WaitForSingleObject(parent, 0) == WAIT_OBJECT_0)) {
    ::CloseHandle(parent);
    return nullptr;
  }
  return parent;
}

}  // namespace

bool PrepareForStop() {
  platform::PrepareForStopRequest();
  g_parent = OpenParent();
  return true;
}

bool StarterGone() { return g_parent && ::WaitForSingleObject(g_parent, 0) == WAIT_OBJECT_0; }

}  // namespace services
