/*
 * Builds the installer's settings from built-in defaults and an optional JSON file, and keeps one
 * process-wide copy. The JSON is applied over an existing Settings object section by section, and
 * a missing or mistyped key leaves its field as it was, so a file may name just the values it
 * changes. The first CurrentSettings call loads the file and later calls return copies of the
 * cached result. If UseSettings runs first, the file is not read at all.
 */
#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/machine.h"

namespace tool {
namespace {

using nlohmann::json;

std::mutex g_lock;
// Empty until the first load or UseSettings; guarded by g_lock.
std::optional<Settings> g_settings;

// An empty string is a valid value and replaces the default, so "test": "" removes a service's
// test base.
void ReadText(const json& object, const char* key, std::string& target) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) target = it->get<std::string>();
}

// A non-negative integer value; fractions and negative numbers are skipped.
std::optional<uint64_t> ReadCount(const json& object, const char* key) {
  auto it = object.find(key);
  // The parser stores only non-negative whole numbers as unsigned, so -1 and 2.0 both fail this
  // test.
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// The number is taken in the target field's own unit, so a key's suffix must match the field's
// type: 60 for low_speed_time_s means 60 seconds because that field is in seconds.
template <typename Duration>
void ReadDuration(const json& object, const char* key, Duration& target) {
  if (auto value = ReadCount(object, key)) target = Duration(*value);
}

// Either base can be overridden alone; the other keeps its value.
void ReadHosts(const json& services, const char* key, ServiceHosts& hosts) {
  auto it = services.find(key);
  if (it == services.end() || !it->is_object()) return;
  ReadText(*it, "production", hosts.production);
  ReadText(*it, "test", hosts.test);
}

void ApplyServices(const json& services, Settings& s) {
  ReadHosts(services, "client_update", s.client_update);
  ReadHosts(services, "downloader_policy", s.downloader_policy);
  ReadHosts(services, "app_detail", s.app_detail);
  ReadHosts(services, "log_upload", s.log_upload);
  ReadHosts(services, "feedback", s.feedback);
  ReadHosts(services, "forum", s.forum);
}

void ApplyTimings(const json& timings, Settings& s) {
  ReadDuration(timings, "retry_pause_ms", s.retry_pause);
  // The field has 32 bits, so a larger value is skipped: 4294967296 would otherwise be cast to 0.
  if (auto value = ReadCount(timings, "low_speed_limit_bytes"); value && *value <= UINT32_MAX) {
    s.low_speed_limit_bytes = static_cast<uint32_t>(*value);
  }
  ReadDuration(timings, "low_speed_time_s", s.low_speed_time);
  ReadDuration(timings, "fallback_connect_timeout_ms", s.fallback_connect_timeout);
  ReadDuration(timings, "fallback_send_timeout_ms", s.fallback_send_timeout);
  ReadDuration(timings, "fallback_receive_timeout_ms", s.fallback_receive_timeout);
  ReadDuration(timings, "download_retry_pause_ms", s.download_retry_pause);
  ReadDuration(timings, "file_landed_poll_ms", s.file_landed_poll);
  ReadDuration(timings, "stall_nudge_pause_ms", s.stall_nudge_pause);
  ReadDuration(timings, "progress_interval_ms", s.progress_interval);
  ReadDuration(timings, "request_timeout_ms", s.request_timeout);
  ReadDuration(timings, "list_request_deadline_ms", s.list_request_deadline);
  ReadDuration(timings, "store_watch_pause_ms", s.store_watch_pause);
}

void ApplyLimits(const json& limits, Settings& s) {
  if (auto value = ReadCount(limits, "max_answer_bytes")) s.max_answer_bytes = *value;
  if (auto value = ReadCount(limits, "max_download_bytes")) s.max_download_bytes = *value;
}

}  // namespace

bool ApplySettingsJson(std::string_view json_text, Settings& settings) {
  // With exceptions off, malformed text yields a discarded value, which is not an object. Broken
  // text and a non-object root therefore both return false before any setting has changed.
  json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return false;
  if (auto it = root.find("services"); it != root.end() && it->is_object()) {
    ApplyServices(*it, settings);
  }
  ReadText(root, "ca_file", settings.ca_file);
  ReadText(root, "signing_root_file", settings.signing_root_file);
  if (auto it = root.find("timings"); it != root.end() && it->is_object()) {
    ApplyTimings(*it, settings);
  }
  if (auto it = root.find("limits"); it != root.end() && it->is_object()) {
    ApplyLimits(*it, settings);
  }
  if (auto it = root.find("feedback_group"); it != root.end() && it->is_object()) {
    ReadText(*it, "number", settings.feedback_group_number);
    ReadText(*it, "link", settings.feedback_group_link);
  }
  if (auto it = root.find("analytics"); it != root.end() && it->is_object()) {
    ReadText(*it, "host", settings.analytics_host);
    // Checked before the cast, which would turn 70000 into 4464.
    if (auto port = ReadCount(*it, "port"); port && *port > 0 && *port <= 65535)
      settings.analytics_port = static_cast<uint16_t>(*port);
    ReadText(*it, "public_key_file", settings.analytics_public_key_file);
    ReadText(*it, "default_transport_key", settings.analytics_default_transport_key);
  }
  ReadText(root, "forum_product_id", settings.forum_product_id);
  if (auto it = root.find("pages"); it != root.end() && it->is_object()) {
    ReadText(*it, "terms", settings.terms_page);
    ReadText(*it, "privacy", settings.privacy_page);
  }
  // True says only that the root was an object, even if no key in it was applied.
  return true;
}

Settings LoadSettingsFile(std::string_view host_path) {
  Settings settings;
  if (host_path.empty()) return settings;
  // The file lies on the host; its Windows form (on Z: when outside the machine) reaches it.
  auto text = platform::ReadWholeFile(platform::ToWindowsPath(host_path));
  // The result can be ignored, because text that is refused leaves the defaults untouched.
  if (text) ApplySettingsJson(*text, settings);
  return settings;
}

// The lock stays held during the load, so callers arriving together wait and the file is read
// once. Returning a copy lets a caller go on using it while UseSettings replaces the original.
Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_settings) {
    // getenv gives null for an unset variable; the empty path then selects the defaults.
    const char* path = std::getenv("ZENVORA_SETTINGS");
    g_settings = LoadSettingsFile(path ? path : "");
  }
  return *g_settings;
}

void UseSettings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_settings = settings;
}

// With `test` set, app_detail still uses its production base by default, because its test base is
// empty.
std::string ServiceBase(const ServiceHosts& hosts, bool test) {
  return test && !hosts.test.empty() ? hosts.test : hosts.production;
}

}  // namespace tool
