#include "report/report_event.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "tasks/background_tasks.h"
#include "velmark/velmark_client.h"

namespace report {
namespace {

// Held shared while a sink runs, so that replacing the sink waits for the calls in flight: a test
// that removes its sink may then destroy what the sink writes to.
std::shared_mutex g_lock;
EventSink g_sink;
// Set once a report has been handed over completely; stays set.
std::atomic<bool> g_reported{false};

}  // namespace

void ReportEvent(std::string_view event_code, const EventParams& params) {
  {
    std::shared_lock lock(g_lock);
    if (g_sink) {
      g_sink(std::string(event_code), params);
      return;
    }
  }
  if (!velmark::ClientStarted()) return;
  if (g_reported) {
    VelmarkClient::Report(std::string(event_code), params, Velmark::kPriorityNormal);
    return;
  }
  // The first report prepares every getter; it runs tracked so the exit never frees what it reads.
  // Once shutdown has begun it runs here instead.
  bool started = tool::RunTracked([code = std::string(event_code), copy = params] {
    VelmarkClient::Report(code, copy, Velmark::kPriorityNormal);
    g_reported = true;
  });
  if (!started) VelmarkClient::Report(std::string(event_code), params, Velmark::kPriorityNormal);
}

EventSink SetEventSinkForTesting(EventSink sink) {
  std::unique_lock lock(g_lock);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace report
