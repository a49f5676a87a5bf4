// The event-log export as the diagnosis package runs it. Whether the system has a log to export
// depends on the host (a container may have no journal; Wine keeps no event channels), so each
// outcome is checked for what it must leave behind.
#include <gtest/gtest.h>

#include "platform/event_log.h"
#include "platform/files.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace {

constexpr const char* kLastThreeDays =
    "Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]";

class EventLogTest : public testing_support::MachineTest {};

TEST_F(EventLogTest, ExportReplacesTheTargetOrLeavesNothing) {
  ASSERT_TRUE(platform::CreateDirectories("C:\\diag"));
  for (const char* channel : {"System", "Application"}) {
    SCOPED_TRACE(channel);
    std::string target = std::string("C:\\diag\\") + channel + ".evtx";
    ASSERT_TRUE(platform::WriteWholeFile(target, "left from an earlier run"));
    uint32_t error = platform::ExportEventLog(channel, kLastThreeDays, target, 4096);
    std::optional<std::string> exported = platform::ReadWholeFile(target);
    if (error == 0) {
      ASSERT_TRUE(exported);
      EXPECT_NE(*exported, "left from an earlier run");
      if (!testing_support::kWin32Backend) {
        EXPECT_LE(exported->size(), 4096u);
      }
    } else {
      EXPECT_FALSE(exported) << "a failed export leaves no file";
    }
  }
}

TEST_F(EventLogTest, TargetInAMissingFolderFails) {
  EXPECT_NE(
      platform::ExportEventLog("System", kLastThreeDays, "C:\\no such folder\\System.evtx", 4096),
      0u);
}

}  // namespace
