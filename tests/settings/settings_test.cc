/*
 * Checks how settings get their values: the built-in defaults, a JSON text laid over them, the
 * choice between a service's two hosts, and loading from a file. Tests compare against a freshly
 * built settings object, so whatever the JSON leaves out or gets wrong must still equal the
 * default. Only the file test needs the machine fixture, because it writes its JSON through the
 * platform's file layer.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/machine.h"
#include "support/machine_fixture.h"

namespace tool {
namespace {

TEST(Settings, DefaultsAreTheProductTimingsWithVerificationHostsSet) {
  Settings s;
  EXPECT_EQ(s.retry_pause, std::chrono::milliseconds(2000));
  EXPECT_EQ(s.low_speed_limit_bytes, 1u);
  EXPECT_EQ(s.low_speed_time, std::chrono::seconds(60));
  EXPECT_EQ(s.fallback_connect_timeout, std::chrono::milliseconds(60000));
  EXPECT_EQ(s.fallback_send_timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(s.fallback_receive_timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(s.client_update.production.rfind("https://", 0), 0u);
  EXPECT_EQ(s.client_update.test.rfind("https://", 0), 0u);
  EXPECT_NE(s.client_update.production, s.client_update.test);
  EXPECT_TRUE(s.ca_file.empty());
  EXPECT_TRUE(s.signing_root_file.empty());  // no installer signer is trusted by default
}

TEST(Settings, FileOverridesKeyByKeyAndSkipsWrongTypes) {
  Settings s;
  // The call succeeds although several entries have the wrong type or range: each of those is
  // passed over and its neighbours still apply.
  ASSERT_TRUE(ApplySettingsJson(R"({
    "services": {"client_update": {"production": "https://127.0.0.1:9443"},
                 "feedback": {"test": "http://127.0.0.1:9080"}, "app_detail": "not an object"},
    "ca_file": "/tmp/ca.pem", "signing_root_file": "/tmp/root.pem",
    "timings": {"retry_pause_ms": 10, "low_speed_time_s": "2", "fallback_receive_timeout_ms": -5,
                "low_speed_limit_bytes": 5000000000},
    "limits": {"max_answer_bytes": 1024},
    "unknown": true})",
                                s));
  EXPECT_EQ(s.client_update.production, "https://127.0.0.1:9443");
  // The JSON named only the production host, so the test host keeps its default; the two are
  // overridden separately.
  EXPECT_EQ(s.client_update.test, Settings().client_update.test);
  EXPECT_EQ(s.feedback.test, "http://127.0.0.1:9080");
  EXPECT_EQ(s.app_detail.production, Settings().app_detail.production);
  EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(s.signing_root_file, "/tmp/root.pem");
  EXPECT_EQ(s.retry_pause, std::chrono::milliseconds(10));
  // The text "2" is not a number, so 60 seconds stay; the negative -5 below is refused in the same
  // way and 30000 ms stay.
  EXPECT_EQ(s.low_speed_time, std::chrono::seconds(60));
  EXPECT_EQ(s.fallback_receive_timeout, std::chrono::milliseconds(30000));
  // 5000000000 does not fit in 32 bits (largest 4294967295); the default stays instead of a
  // cut-off number.
  EXPECT_EQ(s.low_speed_limit_bytes, 1u);
  EXPECT_EQ(s.max_answer_bytes, 1024u);

  // Empty text, a top level that is no object, unfinished JSON and a byte that is not UTF-8 all
  // make the call return false.
  for (const char* bad : {"", "[]", "{", "null", "\xff"}) {
    Settings untouched;
    EXPECT_FALSE(ApplySettingsJson(bad, untouched)) << bad;
  }
}

TEST(Settings, TestHostOnlyWhenAskedAndSet) {
  ServiceHosts both{"https://p", "https://t"};
  ServiceHosts production_only{"https://p", ""};
  EXPECT_EQ(ServiceBase(both, false), "https://p");
  EXPECT_EQ(ServiceBase(both, true), "https://t");
  // An empty test host falls back to production even when the test host is asked for.
  EXPECT_EQ(ServiceBase(production_only, true), "https://p");
}

class SettingsFileTest : public testing_support::MachineTest {};

TEST_F(SettingsFileTest, LoadedFromAHostPath) {
  testing_support::TempDir dir;
  std::string path = dir.path() + "/settings.json";
  ASSERT_TRUE(platform::WriteWholeFile(platform::ToWindowsPath(path),
                                       R"({"timings": {"retry_pause_ms": 7}})"));
  EXPECT_EQ(LoadSettingsFile(path).retry_pause, std::chrono::milliseconds(7));
  // A missing file is no failure for the caller: it yields the defaults.
  EXPECT_EQ(LoadSettingsFile(dir.path() + "/missing.json").retry_pause,
            std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace tool
