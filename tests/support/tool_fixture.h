// Fixture of the request tests: a fresh machine, settings with short pauses, and the analytics
// events that the requests report.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "report/report_event.h"
#include "settings/settings.h"
#include "support/machine_fixture.h"

namespace testing_support {

struct ReportedEvent {
  std::string code;
  report::EventParams params;
};

class ToolTest : public MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings in force for the test; change and call Apply().
  tool::Settings settings;
  void Apply();

  std::vector<ReportedEvent> Events();

 private:
  std::mutex lock_;
  std::vector<ReportedEvent> events_;
};

}  // namespace testing_support
