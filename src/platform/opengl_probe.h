// The OpenGL that the machine's main display adapter offers, found as a program finds it on
// Windows: a 1x1 pop-up window "Dummy", a pixel format and a legacy context, then the highest core
// profile context among 4.6 down to 3.2, then the legacy context's strings.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct OpenGlProbeResult {
  // Each part is present only when its step succeeded; a failing step ends the probe.
  std::optional<std::pair<int, int>> core_version;
  std::optional<std::string> vendor, renderer, version;
};

// On this host: GLX on the X display that DISPLAY names (Mesa's llvmpipe under Xvfb). Without a
// display the window cannot be made and the result is empty.
OpenGlProbeResult ProbeOpenGl();

}  // namespace platform
