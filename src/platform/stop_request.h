// A request from outside to stop this program (a person's Ctrl-C, a test, a session's end): SIGINT,
// SIGTERM or SIGHUP on Linux (stop_request_linux.cc); on Windows (stop_request_win.cc) the
// console's control events or the process's stop event, a manual-reset event named after the
// process that another process sets: Windows has no signals, and its console control events need
// a console, which Wine does not give programs started without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// The name of process `pid`'s stop event on Windows.
inline std::string StopEventName(uint32_t pid) {
  return "Local\\zenvora-stop-" + std::to_string(pid);
}

// Called before any other thread starts: on Linux the stop signals are blocked in every thread
// (later threads inherit the mask) and taken by WaitForStopRequest only.
void PrepareForStopRequest();

// Waits up to `timeout` for the request: true when it came, false after the time-out or once
// EndStopWait was called (then at once, also in later calls).
bool WaitForStopRequest(std::chrono::milliseconds timeout);

// Releases the waiters of WaitForStopRequest without a request, for a waiting thread that is not
// needed any more.
void EndStopWait();

}  // namespace platform
