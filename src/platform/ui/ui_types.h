// Plain values shared by the UI kit and its window backends: rectangles in window pixels, ARGB
// colours, fonts and text alignment. Free of any toolkit's types.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace platform::ui {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    return r.Empty() ? Rect{} : r;
  }
  Rect Union(const Rect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
  }
  bool operator==(const Rect&) const = default;
};

// 0xAARRGGBB, as the layouts write colours.
using Argb = uint32_t;

// Text alignment flags: one horizontal and one vertical choice.
enum TextAlign : unsigned {
  kAlignLeft = 0,
  kAlignCenter = 1,
  kAlignRight = 2,
  kAlignTop = 0,
  kAlignVCenter = 4,
  kAlignBottom = 8,
};

struct FontSpec {
  std::string face = "微软雅黑";
  int size_px = 12;
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

}  // namespace platform::ui
