// The Painter over a cairo context, with text through pango. Used by both window backends.
#pragma once

#include <cairo.h>

#include "platform/ui/painter.h"

namespace platform::ui {

class CairoImage : public Image {
 public:
  explicit CairoImage(cairo_surface_t* surface);  // takes the reference
  ~CairoImage() override;
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;
  int Width() const override;
  int Height() const override;
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
};

class CairoPainter : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr) : cr_(cr) {}
  void FillRect(const Rect& rect, Argb color) override;
  void PushClip(const Rect& rect, int radius) override;
  void PopClip() override;
  void DrawImage(const Image& image, const Rect& dest) override;
  void DrawText(std::string_view text, const Rect& rect, const FontSpec& font, Argb color,
                unsigned align, bool wrap) override;

 private:
  cairo_t* cr_;
};

// Adds a rectangle with corners rounded by `radius` to the context's path.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius);

}  // namespace platform::ui
