// What each OS gives the headless backend (headless_backend.cc, shared): a window's offscreen
// picture and the painter on it. Cairo on Linux (headless_picture_linux.cc), GDI+ on Windows
// (headless_picture_win.cc).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/painter.h"

namespace platform::ui {

class HeadlessPicture {
 public:
  virtual ~HeadlessPicture() = default;
  // Calls `paint` with a painter on the picture whose drawing is limited to `clip`.
  virtual void Paint(const Rect& clip, const std::function<void(Painter&)>& paint) = 0;
  virtual bool SavePng(const std::string& host_path) = 0;
  // Not premultiplied.
  virtual Argb PixelAt(int x, int y) const = 0;
};

// A transparent 32-bit ARGB picture of at least 1 x 1 pixels.
std::unique_ptr<HeadlessPicture> NewHeadlessPicture(int width, int height);

}  // namespace platform::ui
