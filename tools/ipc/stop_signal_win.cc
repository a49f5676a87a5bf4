// The console's control handler runs on a thread of its own: it sets an event the waiter sees.
#include <windows.h>

#include "stop_signal.h"

namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnControl(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;
}

}  // namespace

void PrepareForStopSignal() {
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForStopSignal() { ::WaitForSingleObject(g_stop, INFINITE); }
