// A headless window's picture on Windows: a premultiplied 32-bit GDI+ bitmap painted by the GDI+
// painter at 96 dpi (layout pixels are device pixels), saved by GDI+'s PNG encoder.
#include <algorithm>
#include <vector>

#include "platform/ui/toolkit/gdiplus_painter_win.h"
#include "platform/ui/toolkit/headless_picture.h"
#include "platform/win32_util_win.h"

namespace platform::ui {
namespace {

// Paints a bitmap through a GDI+ painter made anew for each paint, and saves it with the encoder
// looked up here by MIME type. Each picture holds its own share of the GDI+ session, which has to
// outlive the bitmap. When no session can be had, the factory at the end gives a blank picture in
// its place, so callers never get null.
bool PngEncoder(CLSID* clsid) {
  UINT count = 0;
  UINT bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
  // GDI+ writes the codec entries and the strings they point to into this one block, so its size
  // is the reported byte count and not count times the size of an entry. The entries are valid
  // only while the buffer lives.
  std::vector<uint8_t> buffer(bytes);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, bytes, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring_view(encoders[i].MimeType) == L"image/png") {
      *clsid = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

class GdiplusPicture : public HeadlessPicture {
 public:
  GdiplusPicture(std::shared_ptr<GdiplusSession> session, int width, int height)
      : session_(std::move(session)),
        bitmap_(std::make_unique<Gdiplus::Bitmap>(std::max(width, 1), std::max(height, 1),
                                                  PixelFormat32bppPARGB)) {
    // Starts the bitmap off fully transparent.
    Gdiplus::Graphics graphics(bitmap_.get());
    graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
  }
  // The bitmap goes before the share in the session, as releasing the last share shuts GDI+ down.
  ~GdiplusPicture() override { bitmap_.reset(); }
  GdiplusPicture(const GdiplusPicture&) = delete;
  GdiplusPicture& operator=(const GdiplusPicture&) = delete;

  void Paint(const Rect& clip, const std::function<void(Painter&)>& paint) override {
    Gdiplus::Graphics graphics(bitmap_.get());
    // Set on a new Graphics for each paint, so it does not add up with an earlier clip.
    graphics.SetClip(Gdiplus::Rect(clip.left, clip.top, clip.Width(), clip.Height()));
    GdiplusPainter painter(*session_, graphics, 1.0);
    paint(painter);
  }

  bool SavePng(const std::string& host_path) override {
    CLSID png;
    // Without a PNG encoder the save is not tried and the result is false.
    return PngEncoder(&png) &&
           bitmap_->Save(win32::Wide(host_path).c_str(), &png, nullptr) == Gdiplus::Ok;
  }

  Argb PixelAt(int x, int y) const override {
    Gdiplus::Color color;
    // The sizes are unsigned, so they are cast before comparing; otherwise they would turn a
    // negative x or y into a huge number. A point outside, or a failed read, gives 0.
    if (x < 0 || y < 0 || x >= static_cast<int>(bitmap_->GetWidth()) ||
        y >= static_cast<int>(bitmap_->GetHeight()) ||
        bitmap_->GetPixel(x, y, &color) != Gdiplus::Ok)
      return 0;
    return color.GetValue();
  }

 private:
  // Declared before the bitmap, so it is set up first and released last.
  std::shared_ptr<GdiplusSession> session_;
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// Stands in when GDI+ cannot start: paints nothing, so the kit's logic still runs.
class BlankPicture : public HeadlessPicture {
 public:
  void Paint(const Rect&, const std::function<void(Painter&)>&) override {}
  bool SavePng(const std::string&) override { return false; }
  Argb PixelAt(int, int) const override { return 0; }
};

}  // namespace

// Asks for the session on each call, so a failed start affects only the pictures made then and a
// later call tries again.
std::unique_ptr<HeadlessPicture> NewHeadlessPicture(int width, int height) {
  auto session = GdiplusSession::Acquire();
  if (!session) return std::make_unique<BlankPicture>();
  return std::make_unique<GdiplusPicture>(std::move(session), width, height);
}

}  // namespace platform::ui
