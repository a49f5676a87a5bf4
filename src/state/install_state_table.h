// "install_states.db": the last app install state the installer sent for each package.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace state {

inline constexpr const char* kCreateInstallStates =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name "
    "varchar(256) unique,install_state TEXT)";

class InstallStateTable {
 public:
  // Opens the database for this save only and replaces the package's row.
  bool Save(const std::string& package_name, const nlohmann::json& state);
};

}  // namespace state
