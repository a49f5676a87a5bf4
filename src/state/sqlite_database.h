// A thin holder of an open SQLite database: every operation on a database that failed to open
// fails quietly.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace state {

class SqliteDatabase {
 public:
  // Creates the folder, opens (creating) the file at the Windows path, runs the create statement
  // and switches to the write-ahead log with full synchronisation. False leaves it closed.
  bool Open(std::string_view path, const std::string& create_statement);
  bool IsOpen() const { return db_ != nullptr; }
  SQLite::Database* get() const { return db_.get(); }

 private:
  std::shared_ptr<SQLite::Database> db_;
};

}  // namespace state
