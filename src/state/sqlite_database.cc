/*
 * Opens a database file and publishes the connection in db_ only after every step has worked.
 */
#include "state/sqlite_database.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "state/utilities.h"

namespace state {

bool SqliteDatabase::Open(std::string_view path, const std::string& create_statement) {
  // Dropping the earlier connection first means a failed reopen leaves this object closed, not on
  // the old file.
  db_.reset();
  EnsureFolder(platform::ParentPath(path));
  auto host = platform::ToHostPath(path);
  if (!host) return false;
  try {
    auto db =
        std::make_shared<SQLite::Database>(*host, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec(create_statement);
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    db_ = std::move(db);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace state
