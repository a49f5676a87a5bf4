/*
 * Holds what concurrent request handlers share: configuration loaded from disk on each call,
 * request counters, and a stop flag that wakes sleeping handlers. One mutex covers the counters
 * and the condition variable's wait. SetPorts has to run before LoadConfig, or the placeholders
 * expand to port 0.
 */
#include "service_state.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace services {
namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement is not itself scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void ExpandPlaceholders(nlohmann::json& value, int https_port, int http_port) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.find("${") == std::string::npos) return;
    ReplaceAll(text, "${HTTPS_BASE}", "https://127.0.0.1:" + std::to_string(https_port));
    ReplaceAll(text, "${HTTP_BASE}", "http://127.0.0.1:" + std::to_string(http_port));
    ReplaceAll(text, "${HTTPS_PORT}", std::to_string(https_port));
    ReplaceAll(text, "${HTTP_PORT}", std::to_string(http_port));
    value = text;
  } else if (value.is_structured()) {
    // Recurses through the values of arrays and objects; object keys keep their text.
    for (auto& item : value) ExpandPlaceholders(item, https_port, http_port);
  }
}

}  // namespace

ServiceState::ServiceState(std::string state_dir)
    : state_dir_(std::move(state_dir)), log_(state_dir_ + "/requests.jsonl") {
  run_id_ = std::random_device{}() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

void ServiceState::SetPorts(int https_port, int http_port) {
  https_port_ = https_port;
  http_port_ = http_port;
}

bool ServiceState::LoadConfig(nlohmann::json* config, std::string* error) const {
  std::ifstream in(state_dir_ + "/services.json", std::ios::binary);
  if (!in) {
    *config = nlohmann::json::object();
    return true;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    *config = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    *error = std::string("services.json: ") + e.what();
    return false;
  }
  if (!config->is_object()) {
    *error = "services.json: not an object";
    return false;
  }
  ExpandPlaceholders(*config, https_port_, http_port_);
  return true;
}

int64_t ServiceState::CountRequest(const std::string& key) {
  std::lock_guard lock(mutex_);
  // A key not seen before starts at zero, so its first call returns 1.
  return ++counts_[key];
}

bool ServiceState::SleepFor(double seconds) {
  std::unique_lock lock(mutex_);
  auto until = std::chrono::steady_clock::now() +
               std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  // The wait releases the mutex, so counting and other sleepers carry on. It yields the flag's
  // value, hence the negation: true after the full time, false on a stop, at once if already
  // stopping.
  return !stop_signal_.wait_until(lock, until, [this] { return stopping_.load(); });
}

void ServiceState::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a sleeper between testing the flag and blocking cannot miss the
    // notification.
    stopping_ = true;
  }
  stop_signal_.notify_all();
}

}  // namespace services
