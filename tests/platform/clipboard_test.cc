#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "test_backend.h"
#ifndef _WIN32
#include "support/xvfb.h"
#endif

namespace {

using testing_support::MachineTest;

void RoundTrip() {
  for (const char* text : {"Diagnosis Path: a/b\nChannel Id: 1\ncode", "第二次 second"}) {
    std::optional<platform::Clipboard> clipboard = platform::Clipboard::Open();
    ASSERT_TRUE(clipboard.has_value());
    uint32_t error = 0;
    EXPECT_FALSE(platform::Clipboard::Open(&error).has_value());  // one open clipboard at a time
    EXPECT_EQ(error, 5u);
    EXPECT_TRUE(clipboard->Empty());
    EXPECT_TRUE(clipboard->SetText(text));
    EXPECT_EQ(platform::ClipboardText(), text);
  }
  // Read back once the clipboard is closed again.
  EXPECT_EQ(platform::ClipboardText(), "第二次 second");
}

// Without a display the machine's stand-in holds the text (on Windows: the system's clipboard).
TEST_F(MachineTest, ClipboardTextRoundTrips) {
  // A fresh machine has an empty clipboard; a Windows test scope has none of its own.
  if (!testing_support::kWin32Backend) {
    EXPECT_FALSE(platform::ClipboardText(std::chrono::milliseconds(300)).has_value());
  }
  RoundTrip();
}

#ifndef _WIN32
// With a display, the X selection holds it, read back through the X server like any other
// program would.
TEST_F(MachineTest, ClipboardTextRoundTripsThroughTheDisplay) {
  testing_support::XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  EXPECT_FALSE(platform::ClipboardText(std::chrono::milliseconds(300)).has_value());
  RoundTrip();
}
#endif

}  // namespace
