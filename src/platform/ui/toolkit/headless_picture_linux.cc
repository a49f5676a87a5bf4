// A headless window's picture on Linux: a cairo image surface painted by the cairo painter.
#include <cairo.h>

#include <algorithm>

#include "platform/ui/toolkit/cairo_painter_linux.h"
#include "platform/ui/toolkit/headless_picture.h"

namespace platform::ui {
namespace {

// Keeps one image surface for the picture's whole life and draws on it through a short-lived cairo
// context for each paint, so the clip of one paint does not reach the next. Saving and reading
// pixels work on the surface itself, and reading also undoes the premultiplied alpha that cairo
// stores.
class CairoPicture : public HeadlessPicture {
 public:
  CairoPicture(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1),
                                            std::max(height, 1))) {}
  ~CairoPicture() override { cairo_surface_destroy(surface_); }
  CairoPicture(const CairoPicture&) = delete;
  CairoPicture& operator=(const CairoPicture&) = delete;

  void Paint(const Rect& clip, const std::function<void(Painter&)>& paint) override {
    cairo_t* cr = cairo_create(surface_);
    cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr);
    CairoPainter painter(cr);
    paint(painter);
    cairo_destroy(cr);
  }

  bool SavePng(const std::string& host_path) override {
    return cairo_surface_write_to_png(surface_, host_path.c_str()) == CAIRO_STATUS_SUCCESS;
  }

  Argb PixelAt(int x, int y) const override {
    // Points outside the picture read as transparent instead of reaching past the pixel data.
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface_) ||
        y >= cairo_image_surface_get_height(surface_))
      return 0;
    // Cairo may still hold back drawing; it has to be finished before the memory is read directly.
    cairo_surface_flush(surface_);
    // Rows are stepped by the stride in bytes, which may be more than the width times 4.
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const Argb premultiplied = reinterpret_cast<const uint32_t*>(row)[x];
    const Argb alpha = premultiplied >> 24;
    // A fully transparent pixel has no colour to recover, and the division below would be by zero.
    if (alpha == 0) return 0;
    auto channel = [&](int shift) {
      // Adding half of alpha rounds to the nearest value: a stored 64 at alpha 128 gives (64 * 255
      // + 64) / 128 = 128. The limit of 255 keeps a channel larger than its alpha from spilling
      // into the next one.
      return std::min<Argb>(255, (((premultiplied >> shift) & 0xff) * 255 + alpha / 2) / alpha)
             << shift;
    };
    return (alpha << 24) | channel(16) | channel(8) | channel(0);
  }

 private:
  cairo_surface_t* surface_;
};

}  // namespace

std::unique_ptr<HeadlessPicture> NewHeadlessPicture(int width, int height) {
  return std::make_unique<CairoPicture>(width, height);
}

}  // namespace platform::ui
