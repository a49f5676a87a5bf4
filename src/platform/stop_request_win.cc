// The stop event and a private "ended" event are waited for together; the console's control
// handler runs on a thread of its own and sets the stop event (answering TRUE, so the process is
// not ended by the default handler).
#include <windows.h>

#include "platform/stop_request.h"
#include "platform/win32_util_win.h"

namespace platform {
namespace {

HANDLE g_stop = nullptr;
HANDLE g_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI OnControl(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;
}

}  // namespace

void PrepareForStopRequest() {
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE,
                          win32::Wide(StopEventName(::GetCurrentProcessId())).c_str());
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (g_stop == nullptr) return false;
  HANDLE waited[] = {g_stop, g_ended};
  DWORD limit = timeout.count() <= 0          ? 0
                : timeout.count() >= INFINITE ? INFINITE - 1
                                              : static_cast<DWORD>(timeout.count());
  return ::WaitForMultipleObjects(2, waited, FALSE, limit) == WAIT_OBJECT_0;
}

void EndStopWait() { ::SetEvent(g_ended); }

}  // namespace platform
