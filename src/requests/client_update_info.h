// The component list of the client-update service: its records, their JSON forms and the strict
// reading of the answer's "data" object (also used for the stored copy).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace data {

struct Component {
  uint64_t size = 0;
  int32_t type = 0;  // 0 other, 1 store, 2 virtualization, 3 Android subsystem, 4-6 runtimes
  std::string name;
  std::string url;
  std::string md5;
  std::string version;

  friend bool operator==(const Component&, const Component&) = default;
};

struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;

  friend bool operator==(const ClientUpdateInfo&, const ClientUpdateInfo&) = default;
};

void to_json(nlohmann::json& out, const Component& component);
void to_json(nlohmann::json& out, const ClientUpdateInfo& info);

// Reads a "data" object: "version" and "components" required, "exp_id" only when present, every
// component with its six keys; strings must be strings, numbers may be integer, unsigned or
// floating-point (a fraction is cut off). On failure `error` receives the reason.
std::optional<ClientUpdateInfo> ReadClientUpdateInfo(const nlohmann::json& data,
                                                     std::string& error);

// Reads a service answer ({"code": 0, "data": {...}}): "code" must be the number 0 and "data" a
// readable record (its component list may be empty). On failure `log_message` holds the JSON
// library's message that the request logs, or stays empty when there is nothing to log.
std::optional<ClientUpdateInfo> ParseClientUpdateAnswer(std::string_view body,
                                                        std::string& log_message);

// The stored form: compact JSON text with the record's keys.
std::string StoredClientUpdateInfo(const ClientUpdateInfo& info);
// A stored copy read back; nothing when it does not parse.
std::optional<ClientUpdateInfo> ParseStoredClientUpdateInfo(std::string_view text);

// Display name of a component type in the installer window; "Other" for unknown types.
std::string ComponentDisplayName(int32_t type);

}  // namespace data
