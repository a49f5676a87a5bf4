// The X display that the display backend's tests open: a private Xvfb on Linux; under Wine the one
// the test script gives (DISPLAY), as a Windows program cannot start one. Empty when there is none.
#pragma once

#include <string>

namespace ui_kit_test {

std::string TestDisplay();

}  // namespace ui_kit_test
