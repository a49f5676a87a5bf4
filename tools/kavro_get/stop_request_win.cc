// A thread waits for the process's stop event (platform/stop_event.h), which the console's
// control handler also sets, and stops the engine; a second event wakes it when the download is
// over. The handler answers TRUE, so the process is not ended by the default handler.
#include <windows.h>

#include <thread>

#include "platform/stop_event.h"
#include "platform/win32_util_win.h"
#include "stop_request.h"

namespace kavro_get {
namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnControl(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;
}

}  // namespace

struct StopOnRequest::Waiter {
  platform::win32::Handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread;
};

void PrepareForStopRequest() {
  g_stop = ::CreateEventW(
      nullptr, TRUE, FALSE,
      platform::win32::Wide(platform::StopEventName(::GetCurrentProcessId())).c_str());
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

StopOnRequest::StopOnRequest(kavro::Kavro& engine) : waiter_(new Waiter) {
  waiter_->thread = std::thread([done = waiter_->done.get(), &engine] {
    HANDLE waited[] = {done, g_stop};
    if (::WaitForMultipleObjects(2, waited, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) engine.stop();
  });
}

StopOnRequest::~StopOnRequest() {
  ::SetEvent(waiter_->done.get());
  waiter_->thread.join();
  delete waiter_;
}

}  // namespace kavro_get
