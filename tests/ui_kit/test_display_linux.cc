#include "test_display.h"

#include "support/xvfb.h"

namespace ui_kit_test {

std::string TestDisplay() {
  // One display for the process: GTK stays connected to the first display it opens.
  static testing_support::XvfbDisplay xvfb;
  return xvfb.ok() ? xvfb.display() : "";
}

}  // namespace ui_kit_test
