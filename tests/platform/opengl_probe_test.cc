#include <gtest/gtest.h>

#include "platform/opengl_probe.h"
#include "support/machine_fixture.h"
#include "test_backend.h"

namespace {

class OpenGlProbeTest : public testing_support::MachineTest {};

// A failing step ends the probe: the strings come from a context that was made current, and a
// core version only with them. A second probe answers the same (its window class is reused).
TEST_F(OpenGlProbeTest, PartsComeInStepOrderAndRepeat) {
  platform::OpenGlProbeResult first = platform::ProbeOpenGl();
  bool strings = first.vendor.has_value();
  EXPECT_EQ(first.renderer.has_value(), strings);
  EXPECT_EQ(first.version.has_value(), strings);
  if (first.core_version) {
    EXPECT_TRUE(strings);
    EXPECT_GE(first.core_version->first, 3);
  }
  if (strings) {
    EXPECT_FALSE(first.version->empty());
  }
  // The test's machine has no display on Linux (tests/env probes one under Xvfb).
  if (!testing_support::kWin32Backend) {
    EXPECT_FALSE(strings);
  }

  platform::OpenGlProbeResult second = platform::ProbeOpenGl();
  EXPECT_EQ(second.core_version, first.core_version);
  EXPECT_EQ(second.vendor, first.vendor);
  EXPECT_EQ(second.version, first.version);
}

}  // namespace
