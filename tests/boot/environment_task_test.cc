// The "env_status" report that start-up sends, as the analytics client receives it.
#include <gtest/gtest.h>

#include "boot/environment_task_hook.h"
#include "platform/test_backend.h"
#include "report/report_event.h"
#include "state/product_paths.h"
#include "support/machine_fixture.h"

namespace {

class EnvironmentTask : public testing_support::MachineTest {};

TEST_F(EnvironmentTask, EnvStatusGoesToTheAnalyticsClient) {
  UseMachineJson(R"({"facts": {"processor_features": {"20": false, "21": true}}})");
  state::ProductPaths::Get().Init("Zenvora");
  std::vector<std::pair<std::string, report::EventParams>> events;
  report::EventSink previous = report::SetEventSinkForTesting(
      [&](const std::string& code, const report::EventParams& params) {
        events.emplace_back(code, params);
      });
  boot::EnvStatusReport("ZenvoraInstaller.exe");
  report::SetEventSinkForTesting(previous);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "env_status");
  report::EventParams& p = events[0].second;
  EXPECT_EQ(p["source"], "ZenvoraInstaller.exe");
  // From machine.json's processor features; on Windows they are the processor's own.
  if (!testing_support::kWin32Backend) {
    EXPECT_EQ(p["vt_state"], "1");
    EXPECT_EQ(p["ept_state"], "0");
  }
  for (const char* key : {"hyperv_state", "vt_support", "base_board_vendor"}) {
    EXPECT_EQ(p.count(key), 1u) << key;
  }
  EXPECT_EQ(p.size(), 6u);  // no installer parameters
}

}  // namespace
