// Builds a window's control tree from its XML layout: a <Window> element with the window's size,
// caption area, corners, shadow and fonts, around one root control. Element and attribute names
// are read without regard to case.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/ui_types.h"
#include "ui_kit/controls.h"

namespace ui_kit {

struct WindowLayout {
  int width = 0;
  int height = 0;
  int max_width = 0;
  int max_height = 0;
  platform::ui::Rect caption;  // the area that drags the window
  int round_corner = 0;
  int shadow_size = 0;
  platform::ui::Argb shadow_color = 0;
  std::map<int, platform::ui::FontSpec> fonts;
  std::unique_ptr<CControlUI> root;
};

// Nothing (and the reason in `error`) when the text is not a layout.
std::optional<WindowLayout> BuildLayout(std::string_view xml, std::string* error = nullptr);

// A control of the element name ("VerticalLayout", "Button", ...), or nothing for an unknown one.
std::unique_ptr<CControlUI> CreateControl(std::string_view element_name);

}  // namespace ui_kit
