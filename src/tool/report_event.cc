/*
 * Sends an event to the installed sink or, without one, to the analytics client if it has started.
 */
#include "tool/report_event.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "velmark_sdk/src/report/velmark_client.h"

namespace report {
namespace {

std::mutex g_lock;
EventSink g_sink;
// Set once a report has been handed over completely; stays set.
std::atomic<bool> g_reported{false};

}  // namespace

void ReportEvent(std::string_view event_code, const EventParams& params) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Copied so that the sink runs outside the lock and may itself replace the sink.
    sink = g_sink;
  }
  if (sink) {
    sink(std::string(event_code), params);
    return;
  }
  if (!velmark::ClientStarted()) return;
  if (g_reported) {
    VelmarkClient::Report(std::string(event_code), params, Velmark::kPriorityNormal);
    return;
  }
  // Until one report has completed, each event gets its own thread, so the caller does not wait;
  // later ones run on the calling thread.
  std::thread([code = std::string(event_code), copy = params] {
    VelmarkClient::Report(code, copy, Velmark::kPriorityNormal);
    g_reported = true;
  }).detach();
}

EventSink SetEventSinkForTesting(EventSink sink) {
  std::lock_guard<std::mutex> lock(g_lock);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace report
