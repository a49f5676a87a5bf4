// "OTable.db": the component list of a channel, kept for a later install-only run.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "state/config_table.h"

namespace oem {

class OemTable : public config_table::ConfigTable {
 public:
  // Opens "OTable.db" in the product's database folder.
  explicit OemTable(config_table::DeviceIdSource device_id);

  // The stored component list (its JSON form) of the channel; nothing when absent or not JSON.
  std::optional<nlohmann::json> GetClientUpdateInfo(uint32_t channel_id);
  bool SetClientUpdateInfo(uint32_t channel_id, const nlohmann::json& stored_info);

  static std::string ClientUpdateInfoKey(uint32_t channel_id);
};

}  // namespace oem
