// What the UI kit draws with. One implementation serves every window backend on this host (cairo
// and pango); another OS adds its own beside its window.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/ui_types.h"

namespace platform::ui {

// A decoded picture, ready to draw.
class Image {
 public:
  virtual ~Image() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

// Nothing when the bytes are not a PNG picture.
std::shared_ptr<Image> DecodePng(std::span<const uint8_t> bytes);

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void FillRect(const Rect& rect, Argb color) = 0;
  // Later drawing is limited to `rect` with corners rounded by `radius` until the matching PopClip.
  virtual void PushClip(const Rect& rect, int radius) = 0;
  virtual void PopClip() = 0;
  // The whole picture scaled into `dest`.
  virtual void DrawImage(const Image& image, const Rect& dest) = 0;
  // UTF-8 text inside `rect`; `align` holds TextAlign flags; `wrap` breaks lines at words.
  virtual void DrawText(std::string_view text, const Rect& rect, const FontSpec& font, Argb color,
                        unsigned align, bool wrap) = 0;
};

}  // namespace platform::ui
