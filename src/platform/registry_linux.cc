// The machine's registry kept in <machine root>/registry.db (SQLite).
//
// Keys form a tree in one table (parent id, name as first written, lookup name); values live in a
// second table keyed by (key id, lookup name). The lookup name is the name upper-cased by Windows'
// table and then ASCII-lowered: equal for exactly the names Windows takes as equal, and for ASCII
// names the same text that stores written before Unicode case rules held, so those stay readable
// (rows with other letters are brought up to date when a store is opened, see Migrate). Value row
// ids only grow, so ordering by id gives creation order; subkeys are sorted as Windows sorts them.
// HKEY_CLASSES_ROOT is not stored apart: it resolves to HKEY_LOCAL_MACHINE\SOFTWARE\Classes, which
// is created with the two real roots. A new store also gets the release names ("DisplayVersion",
// "ReleaseId") that Windows keeps for the machine's build number.
//
// Several processes may write the same machine at once (the installer, its helpers, the tool,
// tests), so the file is in WAL mode, every write is one BEGIN IMMEDIATE transaction (the write
// lock is taken up front, so two writers queue instead of failing half-way) and a busy timeout lets
// the second writer wait. Within a process one connection per machine root is kept and guarded by a
// mutex, so the functions may be called from any thread. Names only ever reach SQL as bound
// parameters.
#include <sqlite3.h>
#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace platform {
namespace {

std::string LookupName(std::string_view name) { return AsciiLower(UpcaseName(name)); }

// ERROR_REGISTRY_IO_FAILED: the store itself failed (file unreadable, disk full, lock never freed).
constexpr uint32_t kErrorRegistryIoFailed = 1016;
constexpr int kBusyTimeoutMs = 10000;

// Keys created with the store, with fixed ids; they cannot be deleted, as on Windows.
constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr int64_t kSoftwareId = 3;
constexpr int64_t kClassesId = 4;
constexpr int64_t kLastPredefinedId = kClassesId;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  UNIQUE(parent, lname));
CREATE TABLE IF NOT EXISTS reg_values(
  id INTEGER PRIMARY KEY,
  key_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key_id, lname));
INSERT OR IGNORE INTO reg_keys(id, parent, name, lname) VALUES
  (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
  (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),
  (3, 1, 'SOFTWARE', 'software'),
  (4, 3, 'Classes', 'classes');
)sql";

// Version 2: lookup names follow Windows' upper-case table rather than ASCII case alone.
constexpr int kStoreVersion = 2;

bool IsBusy(const SQLite::Exception& e) {
  int code = e.getErrorCode() & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// What a new machine's registry holds beyond the predefined keys (written in the store's creating
// transaction, after the schema).
void SeedNewStore(SQLite::Database& db);

// Switching to WAL and creating the schema can meet another process doing the same on a fresh
// file; SQLite then reports busy without always calling the busy handler, so those steps retry.
template <class F>
void RetryWhileBusy(F&& step) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      step();
      return;
    } catch (const SQLite::Exception& e) {
      if (!IsBusy(e) || std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The cached connection of this process. Tests switch machine roots and remove old ones, so the
// connection follows the current root and is reopened when the file was replaced under it.
class Store {
 public:
  std::mutex mutex;

  SQLite::Database& Connection() {
    std::string path = Machine().root + "/registry.db";
    struct stat st {};
    bool same_file = db_ && path == path_ && stat(path.c_str(), &st) == 0 && st.st_dev == dev_ &&
                     st.st_ino == ino_;
    if (!same_file) Open(path);
    return *db_;
  }

 private:
  // A store written before version 2 has ASCII-lowered lookup names; only rows whose names hold
  // other letters differ. Two such names that are now equal (older tools could write "Ä" beside
  // "ä") cannot both take the new name: the older row keeps its place and the newer one stays
  // listed under its old lookup name, so nothing is lost.
  static void Migrate(SQLite::Database& db) {
    if (db.execAndGet("PRAGMA user_version").getInt() >= kStoreVersion) return;
    for (const char* table : {"reg_keys", "reg_values"}) {
      std::vector<std::pair<int64_t, std::string>> changed;
      SQLite::Statement rows(db,
                             std::string("SELECT id, name, lname FROM ") + table + " ORDER BY id");
      while (rows.executeStep()) {
        std::string name = rows.getColumn(1).getString();
        std::string lookup = LookupName(name);
        if (lookup != rows.getColumn(2).getString()) {
          changed.emplace_back(rows.getColumn(0).getInt64(), lookup);
        }
      }
      SQLite::Statement update(
          db, std::string("UPDATE OR IGNORE ") + table + " SET lname = ? WHERE id = ?");
      for (const auto& [id, lookup] : changed) {
        update.bind(1, lookup);
        update.bind(2, id);
        update.exec();
        update.reset();
      }
    }
    db.exec("PRAGMA user_version = " + std::to_string(kStoreVersion));
  }

  void Open(const std::string& path) {
    db_.reset();
    auto db =
        std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->setBusyTimeout(kBusyTimeoutMs);
    RetryWhileBusy([&] { db->exec("PRAGMA journal_mode=WAL"); });
    // Commits survive a crash of the process; a power cut may lose the last ones but never
    // corrupts the file (Windows flushes its hives lazily too).
    db->exec("PRAGMA synchronous=NORMAL");
    RetryWhileBusy([&] {
      db->exec("BEGIN IMMEDIATE");
      try {
        bool fresh = !db->tableExists("reg_keys");
        db->exec(kSchema);
        if (fresh) SeedNewStore(*db);
        Migrate(*db);
        db->exec("COMMIT");
      } catch (...) {
        db->exec("ROLLBACK");
        throw;
      }
    });
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw SQLite::Exception("registry file vanished");
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    path_ = path;
    db_ = std::move(db);
  }

  std::unique_ptr<SQLite::Database> db_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

Store& TheStore() {
  static Store* store = new Store;  // never destroyed: threads may still use it at exit
  return *store;
}

// Runs `body` in one transaction on the current machine's store; any store failure gives
// `on_error` with the last error set to ERROR_REGISTRY_IO_FAILED.
template <class T, class F>
T InTransaction(bool write, T on_error, F&& body) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  try {
    SQLite::Database& db = store.Connection();
    db.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      T result = body(db);
      db.exec("COMMIT");
      return result;
    } catch (...) {
      try {
        db.exec("ROLLBACK");
      } catch (const std::exception&) {
      }
      throw;
    }
  } catch (const std::exception&) {
    SetLastError(kErrorRegistryIoFailed);
    return on_error;
  }
}

// A key path split into names, from the stored root it starts at. Empty names (repeated, leading
// or trailing backslashes) are skipped.
struct KeyPath {
  int64_t root_id = kLocalMachineId;
  std::vector<std::string> names;
};

KeyPath SplitKey(RegRoot root, std::string_view key) {
  KeyPath path;
  path.root_id = root == RegRoot::kCurrentUser ? kCurrentUserId : kLocalMachineId;
  if (root == RegRoot::kClassesRoot) path.names = {"SOFTWARE", "Classes"};
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) path.names.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

std::optional<int64_t> FindChild(SQLite::Database& db, int64_t parent, const std::string& name) {
  SQLite::Statement query(db, "SELECT id FROM reg_keys WHERE parent = ? AND lname = ?");
  query.bind(1, parent);
  query.bind(2, LookupName(name));
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getInt64();
}

std::optional<int64_t> FindKey(SQLite::Database& db, const KeyPath& path) {
  std::optional<int64_t> id = path.root_id;
  for (const std::string& name : path.names) {
    id = FindChild(db, *id, name);
    if (!id) return std::nullopt;
  }
  return id;
}

int64_t CreateKeyPath(SQLite::Database& db, const KeyPath& path) {
  int64_t id = path.root_id;
  for (const std::string& name : path.names) {
    if (auto child = FindChild(db, id, name)) {
      id = *child;
      continue;
    }
    SQLite::Statement insert(db, "INSERT INTO reg_keys(parent, name, lname) VALUES(?, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, name);
    insert.bind(3, LookupName(name));
    insert.exec();
    id = db.getLastInsertRowid();
  }
  return id;
}

RegValue ReadValue(SQLite::Statement& row, int type_column) {
  RegValue value;
  value.type = static_cast<RegType>(row.getColumn(type_column).getInt64());
  const SQLite::Column data = row.getColumn(type_column + 1);
  const auto* bytes = static_cast<const uint8_t*>(data.getBlob());
  if (bytes) value.data.assign(bytes, bytes + data.getBytes());
  return value;
}

void InsertValue(SQLite::Database& db, int64_t key_id, const std::string& name, RegType type,
                 const std::vector<uint8_t>& data) {
  SQLite::Statement insert(
      db, "INSERT INTO reg_values(key_id, name, lname, type, data) VALUES(?, ?, ?, ?, ?)");
  insert.bind(1, key_id);
  insert.bind(2, name);
  insert.bind(3, LookupName(name));
  insert.bind(4, static_cast<int64_t>(type));
  insert.bind(5, data.data(), static_cast<int>(data.size()));
  insert.exec();
}

// The release names Windows 10 and 11 keep beside the build number: "ReleaseId" since 1511 (frozen
// at "2009" from 20H2 on), "DisplayVersion" since 20H2. A build between two releases (a preview)
// has the names of the release before it; Windows before 10 has neither.
struct WindowsRelease {
  uint32_t build;
  const char* display_version;  // "" where that release has none
  const char* release_id;
};
constexpr WindowsRelease kWindowsReleases[] = {
    {10586, "", "1511"},     {14393, "", "1607"},     {15063, "", "1703"},
    {16299, "", "1709"},     {17134, "", "1803"},     {17763, "", "1809"},
    {18362, "", "1903"},     {18363, "", "1909"},     {19041, "", "2004"},
    {19042, "20H2", "2009"}, {19043, "21H1", "2009"}, {19044, "21H2", "2009"},
    {19045, "22H2", "2009"}, {22000, "21H2", "2009"}, {22621, "22H2", "2009"},
    {22631, "23H2", "2009"}, {26100, "24H2", "2009"},
};

void SeedNewStore(SQLite::Database& db) {
  const MachineInfo& machine = Machine();
  if (machine.version_major != 10) return;
  const WindowsRelease* release = nullptr;
  for (const WindowsRelease& r : kWindowsReleases) {
    if (r.build <= machine.version_build) release = &r;
  }
  if (!release) return;
  int64_t key = CreateKeyPath(
      db, SplitKey(RegRoot::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
  if (*release->display_version) {
    InsertValue(db, key, "DisplayVersion", RegType::kSz, RegSzData(release->display_version));
  }
  InsertValue(db, key, "ReleaseId", RegType::kSz, RegSzData(release->release_id));
}

uint32_t Fail(uint32_t error) {
  SetLastError(error);
  return error;
}

// For the functions that answer with an optional: nothing, and ERROR_FILE_NOT_FOUND as last error.
std::nullopt_t NotFound() {
  SetLastError(kErrorFileNotFound);
  return std::nullopt;
}

}  // namespace

bool RegKeyExists(RegRoot root, std::string_view key) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(false, false,
                       [&](SQLite::Database& db) { return FindKey(db, path).has_value(); });
}

uint32_t RegCreateKey(RegRoot root, std::string_view key) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(true, kErrorRegistryIoFailed, [&](SQLite::Database& db) {
    CreateKeyPath(db, path);
    return kErrorSuccess;
  });
}

uint32_t RegSetValue(RegRoot root, std::string_view key, std::string_view name, RegType type,
                     std::span<const uint8_t> data) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(true, kErrorRegistryIoFailed, [&](SQLite::Database& db) {
    std::optional<int64_t> id = FindKey(db, path);
    if (!id) return Fail(kErrorFileNotFound);
    // The name keeps the case it was first written with; type and data are replaced.
    SQLite::Statement upsert(db,
                             "INSERT INTO reg_values(key_id, name, lname, type, data) "
                             "VALUES(?, ?, ?, ?, ?) ON CONFLICT(key_id, lname) "
                             "DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.bind(1, *id);
    upsert.bind(2, std::string(name));
    upsert.bind(3, LookupName(name));
    upsert.bind(4, static_cast<int64_t>(type));
    static const uint8_t kNoBytes = 0;  // a null pointer would bind NULL, not an empty blob
    upsert.bind(5, data.empty() ? &kNoBytes : data.data(), static_cast<int>(data.size()));
    upsert.exec();
    return kErrorSuccess;
  });
}

std::optional<RegValue> RegGetValue(RegRoot root, std::string_view key, std::string_view name) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(
      false, std::optional<RegValue>(), [&](SQLite::Database& db) -> std::optional<RegValue> {
        std::optional<int64_t> id = FindKey(db, path);
        if (!id) return NotFound();
        SQLite::Statement query(db,
                                "SELECT type, data FROM reg_values WHERE key_id = ? AND lname = ?");
        query.bind(1, *id);
        query.bind(2, LookupName(name));
        if (!query.executeStep()) return NotFound();
        return ReadValue(query, 0);
      });
}

uint32_t RegDeleteValue(RegRoot root, std::string_view key, std::string_view name) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(true, kErrorRegistryIoFailed, [&](SQLite::Database& db) {
    std::optional<int64_t> id = FindKey(db, path);
    if (!id) return Fail(kErrorFileNotFound);
    SQLite::Statement erase(db, "DELETE FROM reg_values WHERE key_id = ? AND lname = ?");
    erase.bind(1, *id);
    erase.bind(2, LookupName(name));
    return erase.exec() == 0 ? Fail(kErrorFileNotFound) : kErrorSuccess;
  });
}

uint32_t RegDeleteKey(RegRoot root, std::string_view key) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(true, kErrorRegistryIoFailed, [&](SQLite::Database& db) {
    std::optional<int64_t> id = FindKey(db, path);
    if (!id) return Fail(kErrorFileNotFound);
    if (*id <= kLastPredefinedId) return Fail(kErrorAccessDenied);
    SQLite::Statement child(db, "SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1");
    child.bind(1, *id);
    if (child.executeStep()) return Fail(kErrorAccessDenied);
    SQLite::Statement values(db, "DELETE FROM reg_values WHERE key_id = ?");
    values.bind(1, *id);
    values.exec();
    SQLite::Statement erase(db, "DELETE FROM reg_keys WHERE id = ?");
    erase.bind(1, *id);
    erase.exec();
    return kErrorSuccess;
  });
}

uint32_t RegDeleteTree(RegRoot root, std::string_view key) {
  KeyPath path = SplitKey(root, key);
  return InTransaction(true, kErrorRegistryIoFailed, [&](SQLite::Database& db) {
    std::optional<int64_t> id = FindKey(db, path);
    if (!id) return Fail(kErrorFileNotFound);
    if (*id <= kLastPredefinedId) return Fail(kErrorAccessDenied);
    constexpr const char* kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL "
        "SELECT k.id FROM reg_keys k JOIN tree t ON k.parent = t.id) ";
    SQLite::Statement values(
        db, std::string(kTree) + "DELETE FROM reg_values WHERE key_id IN (SELECT id FROM tree)");
    values.bind(1, *id);
    values.exec();
    SQLite::Statement keys(
        db, std::string(kTree) + "DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)");
    keys.bind(1, *id);
    keys.exec();
    return kErrorSuccess;
  });
}

std::optional<std::vector<std::string>> RegEnumSubkeys(RegRoot root, std::string_view key) {
  using Result = std::optional<std::vector<std::string>>;
  KeyPath path = SplitKey(root, key);
  return InTransaction(false, Result(), [&](SQLite::Database& db) -> Result {
    std::optional<int64_t> id = FindKey(db, path);
    if (!id) return NotFound();
    SQLite::Statement query(db, "SELECT name FROM reg_keys WHERE parent = ?");
    query.bind(1, *id);
    std::vector<std::pair<std::u16string, std::string>> sorted;
    while (query.executeStep()) {
      std::string name = query.getColumn(0).getString();
      sorted.emplace_back(NameSortKey(name), std::move(name));
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> names;
    names.reserve(sorted.size());
    for (auto& entry : sorted) names.push_back(std::move(entry.second));
    return names;
  });
}

std::optional<std::vector<std::pair<std::string, RegValue>>> RegEnumValues(RegRoot root,
                                                                           std::string_view key) {
  using Result = std::optional<std::vector<std::pair<std::string, RegValue>>>;
  KeyPath path = SplitKey(root, key);
  return InTransaction(false, Result(), [&](SQLite::Database& db) -> Result {
    std::optional<int64_t> id = FindKey(db, path);
    if (!id) return NotFound();
    SQLite::Statement query(db,
                            "SELECT name, type, data FROM reg_values WHERE key_id = ? ORDER BY id");
    query.bind(1, *id);
    std::vector<std::pair<std::string, RegValue>> values;
    while (query.executeStep()) {
      values.emplace_back(query.getColumn(0).getString(), ReadValue(query, 1));
    }
    return values;
  });
}

}  // namespace platform
