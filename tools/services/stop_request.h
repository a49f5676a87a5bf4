// How the serve verb learns to end: a stop request (platform/stop_request.h), the end of the
// process that started it, or a time limit. Watching the starting process depends on the system:
// on Linux its death comes as SIGTERM (PR_SET_PDEATHSIG, stop_request_linux.cc); on Windows its
// process handle is looked at (stop_request_win.cc).
#pragma once

namespace services {

// Called before any other thread starts. False when the starting process is gone already.
bool PrepareForStop();

// Returns once a stop was asked for, the starting process has gone, or `max_seconds` (when > 0)
// have passed.
void WaitForStop(double max_seconds);

// Whether the starting process has gone by a way that is not a stop request.
bool StarterGone();

}  // namespace services
