// The installer's analytics entry point as the request helpers see it. The analytics client is not
// part of this build yet: events go to the sink a test installs, and nowhere otherwise.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace report {

using EventParams = std::map<std::string, std::string>;
using EventSink = std::function<void(const std::string& event_code, const EventParams& params)>;

// Hands one event to the analytics client.
void ReportEvent(std::string_view event_code, const EventParams& params);

// Routes every later event to `sink` (empty: drop them). Returns the previous sink.
EventSink SetEventSinkForTesting(EventSink sink);

}  // namespace report
