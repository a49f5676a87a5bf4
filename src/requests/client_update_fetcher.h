// The component-list request to the client-update service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "requests/client_update_info.h"
#include "requests/env_info.h"

namespace tool {

inline constexpr std::string_view kClientUpdatePath = "/v3/pccrv_client_update";

// The product's "api_debug_mode" setting (HKCU, then HKLM) is on: requests go to the test hosts.
bool ApiDebugMode();

// The request body: "guid", "scene" 2, "supply_channel", "oem_type" 0 and "env_info", as compact
// JSON with sorted keys.
std::string ClientUpdateRequestBody(const EnvInfo& env, std::string_view device_id,
                                    uint32_t supply_channel);

// Asks the service for the component list: up to 15 libcurl attempts with pauses, then one
// fallback request. On failure the install configuration's error code is 1 (no answer, detail
// codes 0-3: libcurl status and error, fallback status and error) or 6 (unusable answer).
std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo();

}  // namespace tool
