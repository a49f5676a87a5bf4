// The OpenGL probe on X displays: none, and Mesa on a private Xvfb display.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "env/graphics_info.h"
#include "platform/opengl_probe.h"
#include "support/xvfb.h"

namespace env {
namespace {

TEST(OpenGlProbe, NoDisplayGivesNothing) {
  const char* saved = std::getenv("DISPLAY");
  std::string previous = saved ? saved : "";
  unsetenv("DISPLAY");
  platform::OpenGlProbeResult r = platform::ProbeOpenGl();
  EXPECT_FALSE(r.core_version);
  EXPECT_FALSE(r.renderer);
  if (saved) setenv("DISPLAY", previous.c_str(), 1);
}

bool DriDriverLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.size() > 7 && name.substr(name.size() - 7) == "_dri.so") {
          *static_cast<bool*>(data) = true;
        }
        return 0;
      },
      &found);
  return found;
}

// The driver stays loaded after the probe: unloaded, its process-wide state (on some processors
// an allocation only its globals point to) would be memory that nobody owns.
TEST(OpenGlProbe, MesaUnderXvfb) {
  testing_support::XvfbDisplay display;
  if (!display.ok()) GTEST_SKIP() << "Xvfb could not start: " << display.error();
  platform::OpenGlProbeResult r = platform::ProbeOpenGl();
  ASSERT_TRUE(r.renderer);
  EXPECT_NE(r.renderer->find("llvmpipe"), std::string::npos) << *r.renderer;
  ASSERT_TRUE(r.core_version);
  EXPECT_GE(*r.core_version, std::make_pair(3, 2));
  EXPECT_EQ(ClassifyVendor(*r.vendor, *r.renderer), "UNKNOWN");
  EXPECT_TRUE(DriDriverLoaded());
}

}  // namespace
}  // namespace env
