/*
 * Exercises the tables kept in SQLite files under the product's database folder, and the install
 * counter kept in the registry. Tests write through the table classes and then, where the stored
 * form matters, open the same file with a second SQLite connection to see what is really on disk.
 * The folder comes from the shared ProductPaths object, so the fixture has to initialise that
 * before a table is used. The device identifier is handed to the tables as a function, which lets
 * a test change it while a table is open.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/files.h"
#include "platform/machine.h"
#include "state/install_state_table.h"
#include "state/oem_counter.h"
#include "state/oem_table.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "support/machine_fixture.h"

namespace state {
namespace {

using config_table::ConfigRow;

// Gives each test a prepared machine with the product paths set, plus a device identifier that the
// test may change.
class LocalDatabase : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ProductPaths::Get().Init("Zenvora");
  }
  // Turns a database name into the host's own path, since SQLite is opened here directly and not
  // through the platform layer.
  std::string DbHost(const char* name) {
    return Host(ProductPaths::Get().DbFolder() + "\\" + name);
  }
  std::string device_id_ = "0123456789abcdef0123456789abcdef";
  config_table::DeviceIdSource device() {
    // Captures the fixture, not a copy of the text, so each call returns the current device_id_.
    return [this] { return device_id_; };
  }
};

TEST_F(LocalDatabase, ConfigRowsReplaceDecryptAndDelete) {
  oem::OemTable table(device());
  ASSERT_TRUE(table.Set({"k", "v1", false, "plain"}));
  ASSERT_TRUE(table.Set({"k", "v2", true, "secret json"}));  // same key: replaced
  auto row = table.Get("k");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, "v2");
  EXPECT_TRUE(row->encrypt);
  EXPECT_EQ(row->json_data, "secret json");
  // An empty key and an unknown key both give no row.
  EXPECT_FALSE(table.Get(""));
  EXPECT_FALSE(table.Get("missing"));

  // On disk: one row, the json_data encrypted, the pragmas in force.
  SQLite::Database db(DbHost("OTable.db"));
  // Two Set calls with key "k" leave one row, so the second replaced the first.
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM configs").getInt(), 1);
  EXPECT_NE(db.execAndGet("SELECT json_data FROM configs").getString(), "secret json");
  // WAL mode is recorded in the database file itself, which is why this separate connection sees
  // it.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");

  device_id_ = "fedcba9876543210";  // another machine's identifier cannot read it
  // The row is still returned under the other identifier; only its json_data no longer comes out
  // as the original text.
  EXPECT_NE(table.Get("k")->json_data, "secret json");

  EXPECT_TRUE(table.Delete("k"));
  EXPECT_TRUE(table.Delete("k"));  // a missing key is no error
  EXPECT_FALSE(table.Get("k"));
}

TEST_F(LocalDatabase, ClientUpdateInfoByChannel) {
  oem::OemTable table(device());
  nlohmann::json info = {{"components", nlohmann::json::array({{{"type", 1}}})}};
  ASSERT_TRUE(table.SetClientUpdateInfo(2000, info));
  EXPECT_EQ(table.GetClientUpdateInfo(2000), info);
  EXPECT_FALSE(table.GetClientUpdateInfo(2001));
  // The information is an ordinary row: the channel number ends the key and the compact JSON text
  // is the value.
  EXPECT_EQ(table.Get("oem.channel.client_update_info.2000")->value, info.dump());
  ASSERT_TRUE(table.Set({"oem.channel.client_update_info.7", "{broken", false, ""}));
  // A stored value that does not parse counts as no information, and does not throw.
  EXPECT_FALSE(table.GetClientUpdateInfo(7));
}

TEST_F(LocalDatabase, AClosedDatabaseFailsQuietly) {
  // A folder where the database file should be: opening fails, every operation says no.
  ASSERT_TRUE(platform::CreateDirectories(ProductPaths::Get().DbFolder() + "\\OTable.db"));
  oem::OemTable table(device());
  EXPECT_FALSE(table.Set({"k", "v", false, ""}));
  EXPECT_FALSE(table.Get("k"));
  EXPECT_FALSE(table.Delete("k"));
}

TEST_F(LocalDatabase, InstallStatesKeepTheLastStatePerPackage) {
  InstallStateTable states;
  ASSERT_TRUE(states.Save("com.a", {{"status", "active"}}));
  // Saving "com.a" again overwrites its state, so three saves leave two rows.
  ASSERT_TRUE(states.Save("com.a", {{"status", "Installed"}}));
  ASSERT_TRUE(states.Save("com.b", {{"status", "error"}}));
  SQLite::Database db(DbHost("install_states.db"));
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM install_states").getInt(), 2);
  EXPECT_EQ(db.execAndGet("SELECT install_state FROM install_states WHERE package_name='com.a'")
                .getString(),
            R"({"status":"Installed"})");
}

TEST_F(LocalDatabase, OemCounterMarksOncePerProcess) {
  const std::string key = ProductPaths::Get().ProductKey();
  // `before` is the registry value at the start, nullopt meaning absent. With "crv" first, absent
  // becomes 1, 8 becomes 9 and 1 stays 1.
  struct Case {
    std::optional<uint64_t> before;
    const char* first;
    const char* second;
    std::optional<uint64_t> after;
  } cases[] = {
      {std::nullopt, "crv", "tovi", 1},  // the second call does nothing
      {8, "crv", "crv", 9},
      {1, "crv", "tovi", 1},                         // unchanged
      {std::nullopt, "other", "crv", std::nullopt},  // unknown first: nothing, and no second chance
  };
  for (const Case& c : cases) {
    // Removes what the previous case left, so that an absent `before` is really absent.
    DeleteRegTree(RegRoot::kLocalMachine, key);
    if (c.before) WriteRegQword(RegRoot::kLocalMachine, key, "OemCounter", *c.before);
    // The counter remembers within the process that it was marked; without this reset only the
    // first case could change anything.
    OemCounter::Get().ResetForTesting();
    OemCounter::Get().Mark(c.first);
    OemCounter::Get().Mark(c.second);
    EXPECT_EQ(ReadRegQword(RegRoot::kLocalMachine, key, "OemCounter"), c.after) << c.first;
  }
}

}  // namespace
}  // namespace state
