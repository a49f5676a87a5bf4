/*
 * Adds default settings with a 1 ms retry pause and a recording event sink to the machine fixture.
 * Recording and Events() both take lock_, and Events() returns a copy.
 */
#include "support/tool_fixture.h"

#include <chrono>

#include "state/product_paths.h"

namespace testing_support {

void ToolTest::SetUp() {
  MachineTest::SetUp();
  state::ProductPaths::Get().Init("Zenvora");
  settings = tool::Settings();
  settings.retry_pause = std::chrono::milliseconds(1);
  Apply();
  report::SetEventSinkForTesting([this](const std::string& code, const report::EventParams& p) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back({code, p});
  });
}

void ToolTest::TearDown() {
  // The sink captures this fixture, so it is removed before the fixture goes away.
  report::SetEventSinkForTesting(nullptr);
  tool::UseSettings(tool::Settings());
  MachineTest::TearDown();
}

void ToolTest::Apply() { tool::UseSettings(settings); }

std::vector<ReportedEvent> ToolTest::Events() {
  std::lock_guard<std::mutex> lock(lock_);
  return events_;
}

}  // namespace testing_support
