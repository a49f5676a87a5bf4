// The request to stop a download: Ctrl-C or SIGTERM on Linux (stop_request_linux.cc); Ctrl-C,
// Ctrl-Break, the console's close or the process's stop event (platform/stop_event.h) on Windows
// (stop_request_win.cc). The engine then keeps its index, so that the next run resumes.
#pragma once

#include "download/kavro.h"

namespace kavro_get {

// Called before any other thread starts, so that the request reaches the StopOnRequest below.
void PrepareForStopRequest();

// Stops `engine` when the request comes while the object lives.
class StopOnRequest {
 public:
  explicit StopOnRequest(kavro::Kavro& engine);
  ~StopOnRequest();
  StopOnRequest(const StopOnRequest&) = delete;
  StopOnRequest& operator=(const StopOnRequest&) = delete;

 private:
  struct Waiter;
  Waiter* waiter_;
};

}  // namespace kavro_get
