// How the serve verb learns to end: SIGTERM, SIGINT or SIGHUP on Linux (stop_request_linux.cc);
// on Windows (stop_request_win.cc) the console's control events or the process's stop event
// (platform/stop_event.h). Either way the server also ends when the process that started it is
// gone.
#pragma once

namespace services {

// Called before any other thread starts, so that the request reaches WaitForStop. False when the
// starting process is gone already.
bool PrepareForStop();

// Returns once a stop was asked for, the starting process has gone, or `max_seconds` (when > 0)
// have passed.
void WaitForStop(double max_seconds);

}  // namespace services
