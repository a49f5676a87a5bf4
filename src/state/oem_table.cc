/*
 * Keeps each channel's JSON as the value of one configs row, under a key built from the channel
 * id. The constructor does not report a failed open; it shows later as an empty get or a false
 * set.
 */
#include "state/oem_table.h"

#include <fmt/format.h>

#include "platform/win_path.h"
#include "state/product_paths.h"

namespace oem {

OemTable::OemTable(config_table::DeviceIdSource device_id) : ConfigTable(std::move(device_id)) {
  database_.Open(platform::JoinPath(state::ProductPaths::Get().DbFolder(), "OTable.db"),
                 config_table::kCreateConfigs);
}

std::string OemTable::ClientUpdateInfoKey(uint32_t channel_id) {
  return fmt::format("oem.channel.client_update_info.{}", channel_id);
}

std::optional<nlohmann::json> OemTable::GetClientUpdateInfo(uint32_t channel_id) {
  auto row = Get(ClientUpdateInfoKey(channel_id));
  if (!row) return std::nullopt;
  // With exceptions off, bad text gives a discarded value instead of a throw.
  nlohmann::json info = nlohmann::json::parse(row->value, nullptr, false);
  if (info.is_discarded()) return std::nullopt;
  return info;
}

bool OemTable::SetClientUpdateInfo(uint32_t channel_id, const nlohmann::json& stored_info) {
  // encrypt stays false, so these rows never use the device identifier.
  config_table::ConfigRow row;
  row.key = ClientUpdateInfoKey(channel_id);
  row.value = stored_info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Set(row);
}

}  // namespace oem
