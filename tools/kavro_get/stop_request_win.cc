// The console's control handler runs on a thread of its own and stops the engine of the living
// StopOnRequest; it answers TRUE, so the process is not ended by the default handler.
#include <windows.h>

#include <mutex>

#include "stop_request.h"

namespace kavro_get {
namespace {

std::mutex g_lock;
kavro::Kavro* g_engine = nullptr;

BOOL WINAPI OnControl(DWORD) {
  std::lock_guard lock(g_lock);
  if (g_engine) g_engine->stop();
  return TRUE;
}

}  // namespace

struct StopOnRequest::Waiter {};

void PrepareForStopRequest() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

StopOnRequest::StopOnRequest(kavro::Kavro& engine) : waiter_(nullptr) {
  std::lock_guard lock(g_lock);
  g_engine = &engine;
}

StopOnRequest::~StopOnRequest() {
  std::lock_guard lock(g_lock);
  g_engine = nullptr;
}

}  // namespace kavro_get
