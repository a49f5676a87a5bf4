// Readers of the layout attribute values: "l,t,r,b" rectangles, "w,h" sizes, colours written
// "#AARRGGBB", "0xAARRGGBB" or "AARRGGBB", booleans and picture names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/ui_types.h"

namespace ui_kit {

// Missing trailing numbers are 0: "32,2" is {32, 2, 0, 0}.
platform::ui::Rect ParseRect(std::string_view value);
std::pair<int, int> ParseSize(std::string_view value);
std::optional<platform::ui::Argb> ParseColor(std::string_view value);
bool ParseBool(std::string_view value);
int ParseInt(std::string_view value, int fallback = 0);
// "img/a.png" or "file='img/a.png' ..." -> "img/a.png".
std::string ParseImageName(std::string_view value);
// "left", "center", "right" with "top", "vcenter", "bottom" in any order, separated by blanks or
// commas; labels default to vertically centred text.
unsigned ParseAlign(std::string_view value);

}  // namespace ui_kit
