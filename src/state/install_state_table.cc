/*
 * Serialises one package's state to JSON text and stores it through a connection that lives only
 * for the call; a failed open and a failed statement both come back as false.
 */
#include "state/install_state_table.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/sqlite_database.h"

namespace state {

bool InstallStateTable::Save(const std::string& package_name, const nlohmann::json& state) {
  SqliteDatabase database;
  if (!database.Open(platform::JoinPath(ProductPaths::Get().DbFolder(), "install_states.db"),
                     kCreateInstallStates)) {
    return false;
  }
  try {
    SQLite::Statement st(*database.get(),
                         "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    st.bind(1, package_name);
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default strict handler would
    // throw.
    st.bind(2, state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    st.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace state
