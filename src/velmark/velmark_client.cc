/*
 * Turns each reported event into a text record and hands it to the transport. Report merges the
 * caller's parameters with the shared maps and the fixed fields, packages the result as a request
 * and gives it to TransportMgr. InitSDK must come first: it writes g_config without a lock, and
 * reports read it; it also starts the transport and registers the stop at exit. UninitSDK stops
 * the transport and the logger, and g_started lets only the first such call act.
 */
#include "velmark/velmark_client.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "velmark/device_id.h"
#include "velmark/report_counter.h"
#include "velmark/transport_mgr.h"
#include "velmark/velmark_log.h"
#include "velmark/velmark_request.h"
#include "velmark/velmark_utils.h"

namespace {

constexpr char kDebugAppKey[] = "TRACEAPPSLOT7316";

// Never destroyed: a detached reporting thread may still read them while the process exits.
VelmarkConfig& g_config = *new VelmarkConfig;
VelmarkClient::Params& g_common = *new VelmarkClient::Params;
VelmarkClient::Getters& g_getters = *new VelmarkClient::Getters;
// Reports may begin on other threads as soon as the client is started, while the host is still
// setting the common parameters and getters: reports read the maps under this lock shared, the
// setters write them under it exclusively.
std::shared_mutex& g_params_lock = *new std::shared_mutex;
std::atomic<uint64_t> g_seq{0};
std::atomic<bool> g_started{false};
std::mutex g_paths_lock;
std::string& g_counter_path = *new std::string;
std::string& g_seq_time_path = *new std::string;

// An empty path means no key or no folder; the callers then use fixed values, "1" for the report
// count and "0" for the sequence time. Folder and key are joined with no separator added.
std::string IniPath(const char* sub) {
  if (g_config.app_key.empty()) return "";
  std::string folder = velmark::RoamingSubfolder(sub);
  return folder.empty() ? "" : folder + g_config.app_key + ".ini";
}

// Kept once non-empty.
const std::string& CachedPath(std::string& slot, const char* sub) {
  // An empty result is tried again at the next call, while a path once found stays even if app_key
  // changes later.
  std::lock_guard<std::mutex> guard(g_paths_lock);
  if (slot.empty()) slot = IniPath(sub);
  return slot;
}

std::string NextReportCount() {
  const std::string& path = CachedPath(g_counter_path, "VelmarkConfig");
  if (path.empty()) return "1";
  return velmark::NextReportCount(path, velmark::ExecutableName(),
                                  "VelmarkReportCount_" + g_config.app_key);
}

std::string SequenceTime() {
  const std::string& path = CachedPath(g_seq_time_path, "QxConfig");
  if (path.empty()) return "0";
  return velmark::ProfileCache::Get().Lookup(path, "seq_time", "timestamp", "0");
}

void StopAtExit() { VelmarkClient::UninitSDK(); }

}  // namespace

namespace velmark {
bool ClientStarted() { return g_started; }
std::string CounterIniPath() { return CachedPath(g_counter_path, "VelmarkConfig"); }
std::string SequenceTimeIniPath() { return CachedPath(g_seq_time_path, "QxConfig"); }
}  // namespace velmark

void VelmarkClient::InitSDK(const VelmarkConfig& config) {
  if (&config != &g_config) g_config = config;
  // The debug key is set before the paths are cached below, as the key is part of both file names.
  if (g_config.debug) {
    g_config.app_key = kDebugAppKey;
  }
  Velmark::Logger::SetEnabled(g_config.debug);
  velmark::CounterIniPath();
  velmark::SequenceTimeIniPath();
  velmark::TransportMgr::Get().Init(g_config);
  g_started = true;
  // InitSDK may run again, but the exit handler is registered once; after an explicit UninitSDK it
  // finds g_started false and returns.
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(StopAtExit); });
  VLOG_INFO(std::string("sdk init debug:") + (g_config.debug ? "true" : "false") +
            ", db path:" + g_config.db_path);
}

void VelmarkClient::UninitSDK() {
  if (!g_started.exchange(false)) return;
  // The transport stops first because its threads still write to the log.
  velmark::TransportMgr::Get().Stop();
  Velmark::Logger::Instance().Shutdown();
}

// Later writes win: event parameters, then common ones, then the fixed fields, then the getters.
// An event's own "platform" becomes "win", and a getter of that name replaces even that.
VelmarkClient::Params VelmarkClient::PrepareParams(const std::string& event_code,
                                                   const Params& params, int64_t time_ms) {
  Params record;
  for (const auto& [key, value] : params) record[key] = velmark::ToValidUtf8(value);
  {
    std::shared_lock<std::shared_mutex> guard(g_params_lock);
    for (const auto& [key, value] : g_common) record[key] = value;
  }
  std::string time = std::to_string(time_ms);
  record["event_time"] = time;
  record["event_code"] = event_code;
  // fetch_add returns the old value: the first record gets 0, the next 1.
  record["seq"] = std::to_string(g_seq.fetch_add(1));
  record["log_version"] = "1.1.2.3";
  record["log_id"] = velmark::NewLogId();
  record["report_count"] = "0";
  record["platform"] = "win";
  record["A3"] = VelmarkDeviceId();
  record["A34"] = time;
  record["A99"] = "Y";
  record["A100"] = NextReportCount();
  // Copied before the getters run, so a getter for A3 changes A3 but not A50.
  record["A50"] = record["A3"];
  record["A67"] = velmark::ExecutableName();
  record["A88"] = SequenceTime();
  std::shared_lock<std::shared_mutex> guard(g_params_lock);
  // The getters run under the shared lock, so one that calls a setter would wait for itself.
  for (const auto& [key, getter] : g_getters) record[key] = velmark::ToValidUtf8(getter());
  return record;
}

void VelmarkClient::Report(const std::string& event_code, const Params& params,
                           Velmark::RequestPriority priority) {
  int64_t now = velmark::NowMs();
  auto request = std::make_shared<velmark::VelmarkRequest>(
      event_code, PrepareParams(event_code, params, now), g_config.app_key, g_config.upload_mode);
  if (request->body.empty()) {
    VLOG_ERROR("MakeVelmarkRequest FAILED. event_code: " + event_code);
    return;
  }
  request->priority = priority;
  request->event_time = now;
  velmark::TransportMgr::Get().Handoff(std::move(request));
}

void VelmarkClient::set_common_params(const Params& params) {
  Params valid;
  for (const auto& [key, value] : params) valid[key] = velmark::ToValidUtf8(value);
  const std::string& device_id = VelmarkDeviceId();  // computed outside the lock: it may wait
  std::string a3;
  {
    std::unique_lock<std::shared_mutex> guard(g_params_lock);
    // Merged into the map: keys missing from params keep their old values.
    for (auto& [key, value] : valid) g_common[key] = std::move(value);
    if (!g_common.count("A3")) g_common["A3"] = device_id;
    a3 = g_common["A3"];
  }
  VLOG_INFO("Live Debug Device Id: " + a3);
}

const VelmarkClient::Params& VelmarkClient::common_params() { return g_common; }

void VelmarkClient::set_common_param_getters(const Getters& getters) {
  Getters replaced = getters;
  std::unique_lock<std::shared_mutex> guard(g_params_lock);
  // Replaces the whole map, unlike the merge above. The old getters are destroyed after the guard
  // is released, since replaced was declared first.
  g_getters.swap(replaced);
}

const VelmarkClient::Getters& VelmarkClient::common_param_getters() { return g_getters; }

const VelmarkConfig& VelmarkClient::config() { return g_config; }

const std::string& VelmarkClient::VelmarkDeviceId() {
  static const std::string id = velmark::FormatDeviceId(velmark::MachineIdBytes());
  return id;
}
