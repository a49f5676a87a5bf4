#include <cstdlib>

#include "test_display.h"

namespace ui_kit_test {

std::string TestDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

}  // namespace ui_kit_test
