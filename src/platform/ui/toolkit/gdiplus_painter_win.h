// The Painter on GDI+, for the Win32 window and the Windows headless backend, and GDI+'s start
// and end in the process.
#pragma once

#include <windows.h>
// GDI+'s headers need COM's types, which WIN32_LEAN_AND_MEAN leaves out, and min and max, which
// NOMINMAX takes from windows.h.
#include <objidl.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/painter.h"

namespace platform::ui {

// GDI+ is started by the first object that needs it and shut down when the last one is gone: the
// painters' backends, pictures and decoded images each hold a share, so no GDI+ object outlives
// GdiplusShutdown. Also keeps the fonts, which are costly to look up for every text.
class GdiplusSession {
 public:
  // Nothing when GDI+ cannot start.
  static std::shared_ptr<GdiplusSession> Acquire();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  // The font for `spec` at `size` pixels: a face the system lacks falls back to one that has
  // Chinese glyphs, a style the face lacks to its plain style. Null when the system has no face.
  const Gdiplus::Font* FontFor(const FontSpec& spec, float size);

 private:
  explicit GdiplusSession(ULONG_PTR token) : token_(token) {}

  ULONG_PTR token_;
  std::mutex mutex_;
  std::map<std::tuple<std::string, float, int>, std::unique_ptr<Gdiplus::Font>> fonts_;
};

// A decoded picture: premultiplied 32-bit pixels that it owns.
class GdiplusImage : public Image {
 public:
  GdiplusImage(std::shared_ptr<GdiplusSession> session, int width, int height,
               std::vector<uint32_t> pixels);
  ~GdiplusImage() override;
  GdiplusImage(const GdiplusImage&) = delete;
  GdiplusImage& operator=(const GdiplusImage&) = delete;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  Gdiplus::Bitmap* bitmap() const { return bitmap_.get(); }

 private:
  std::shared_ptr<GdiplusSession> session_;
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// Draws in layout pixels on a Graphics in device pixels: each layout pixel is `scale` device
// pixels (the window's DPI / 96). Rectangles are rounded to whole device pixels, so that edges stay
// sharp at any scale; text is laid out at its device size.
class GdiplusPainter : public Painter {
 public:
  GdiplusPainter(GdiplusSession& session, Gdiplus::Graphics& graphics, double scale);
  void FillRect(const Rect& rect, Argb color) override;
  void PushClip(const Rect& rect, int radius) override;
  void PopClip() override;
  void DrawImage(const Image& image, const Rect& dest) override;
  void DrawText(std::string_view text, const Rect& rect, const FontSpec& font, Argb color,
                unsigned align, bool wrap) override;

 private:
  Gdiplus::Rect Device(const Rect& rect) const;

  GdiplusSession& session_;
  Gdiplus::Graphics& graphics_;
  double scale_;
  std::vector<Gdiplus::GraphicsState> clips_;
};

}  // namespace platform::ui
