// The installer's analytics entry point: every event goes to the analytics client with priority 0.
// The first event of a process is handed over on a thread of its own (it computes the device
// identifier and touches the ini files), so it never blocks a window; later ones on the caller's
// thread. A test may route events to a sink instead.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace report {

using EventParams = std::map<std::string, std::string>;
using EventSink = std::function<void(const std::string& event_code, const EventParams& params)>;

// Hands one event to the analytics client (nothing happens while the client is not started).
void ReportEvent(std::string_view event_code, const EventParams& params);

// Routes every later event to `sink` (empty: to the client again), once the calls of the previous
// sink that are under way have returned. Returns the previous sink.
EventSink SetEventSinkForTesting(EventSink sink);

}  // namespace report
