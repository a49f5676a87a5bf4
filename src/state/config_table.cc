/*
 * Runs one prepared statement per call against the configs table, passing json_data through
 * EncryptText on the way in and DecryptText on the way out when the row's flag is set. The
 * constructor leaves database_ closed, so a derived class has to open it first; until then each
 * operation returns false or nothing. Exceptions from SQLite stop here and do not reach the
 * caller.
 */
#include "state/config_table.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "state/xxtea.h"

namespace config_table {

ConfigTable::ConfigTable(DeviceIdSource device_id) : device_id_(std::move(device_id)) {}

bool ConfigTable::Set(const ConfigRow& row) {
  if (!database_.IsOpen()) return false;
  try {
    // REPLACE deletes the row that has the same key and inserts a new one, so overwriting a key
    // also changes its id.
    SQLite::Statement st(*database_.get(),
                         "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    st.bind(1, row.key);
    st.bind(2, row.value);
    st.bind(3, row.encrypt ? 1 : 0);
    st.bind(4, row.encrypt ? state::EncryptText(row.json_data, device_id_()) : row.json_data);
    st.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<ConfigRow> ConfigTable::Get(const std::string& key) {
  if (!database_.IsOpen() || key.empty()) return std::nullopt;
  try {
    SQLite::Statement st(*database_.get(), "SELECT * FROM configs where key=?");
    st.bind(1, key);
    if (!st.executeStep()) return std::nullopt;
    return ReadRow(st);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ConfigTable::Delete(const std::string& key) {
  if (!database_.IsOpen()) return false;
  try {
    SQLite::Statement st(*database_.get(), "DELETE FROM configs where key=?");
    st.bind(1, key);
    st.exec();
  } catch (const std::exception&) {
  }
  return true;
}

ConfigRow ConfigTable::ReadRow(SQLite::Statement& st) {
  ConfigRow row;
  // Column 0 is the id; the indices depend on SELECT * and the column order in kCreateConfigs.
  row.key = st.getColumn(1).getString();
  row.value = st.getColumn(2).getString();
  row.encrypt = st.getColumn(3).getInt() != 0;
  row.json_data = st.getColumn(4).getString();
  // A text that no longer decrypts (another machine's identifier) reads as empty.
  if (row.encrypt) row.json_data = state::DecryptText(row.json_data, device_id_()).value_or("");
  return row;
}

}  // namespace config_table
