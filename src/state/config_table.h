// The key-value table "configs" of the local configuration database. Rows may carry a second value,
// json_data, stored XXTEA-encrypted under the device identifier when their encrypt flag is set.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "state/sqlite_database.h"

namespace SQLite {
class Statement;
}

namespace config_table {

inline constexpr const char* kCreateConfigs =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) "
    "unique,value TEXT,encrypt int,json_data TEXT)";

struct ConfigRow {
  std::string key;
  std::string value;
  bool encrypt = false;
  std::string json_data;
};

// Gives the device identifier text whose first 16 bytes key the encryption.
using DeviceIdSource = std::function<std::string()>;

class ConfigTable {
 public:
  explicit ConfigTable(DeviceIdSource device_id);
  virtual ~ConfigTable() = default;

  bool Set(const ConfigRow& row);
  std::optional<ConfigRow> Get(const std::string& key);
  bool Delete(const std::string& key);

 protected:
  // Reads the statement's current row.
  virtual ConfigRow ReadRow(SQLite::Statement& statement);

  state::SqliteDatabase database_;
  DeviceIdSource device_id_;
};

}  // namespace config_table
