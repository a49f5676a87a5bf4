#include "tool/report_event.h"

#include <mutex>
#include <utility>

namespace report {
namespace {

std::mutex g_lock;
EventSink g_sink;

}  // namespace

void ReportEvent(std::string_view event_code, const EventParams& params) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    sink = g_sink;
  }
  if (sink) sink(std::string(event_code), params);
}

EventSink SetEventSinkForTesting(EventSink sink) {
  std::lock_guard<std::mutex> lock(g_lock);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace report
