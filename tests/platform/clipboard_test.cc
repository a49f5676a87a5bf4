#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "support/xvfb.h"

namespace {

using testing_support::MachineTest;

// Without a display the machine's stand-in holds the text; with one, the X selection does, read
// back through the X server like any other program would.
TEST_F(MachineTest, ClipboardTextRoundTripsWithAndWithoutADisplay) {
  for (bool with_display : {false, true}) {
    SCOPED_TRACE(with_display ? "X11" : "stand-in");
    std::unique_ptr<testing_support::XvfbDisplay> display;
    if (with_display) {
      display = std::make_unique<testing_support::XvfbDisplay>();
      ASSERT_TRUE(display->ok()) << display->error();
    }
    EXPECT_FALSE(platform::ClipboardText(std::chrono::milliseconds(300)).has_value());
    for (const char* text : {"Diagnosis Path: a/b\nChannel Id: 1\ncode", "第二次 second"}) {
      std::optional<platform::Clipboard> clipboard = platform::Clipboard::Open();
      ASSERT_TRUE(clipboard.has_value());
      EXPECT_FALSE(platform::Clipboard::Open().has_value());  // one open clipboard at a time
      EXPECT_TRUE(clipboard->Empty());
      EXPECT_TRUE(clipboard->SetText(text));
      EXPECT_EQ(platform::ClipboardText(), text);
    }
  }
}

}  // namespace
