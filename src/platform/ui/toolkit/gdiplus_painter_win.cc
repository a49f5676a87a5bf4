// The painter on GDI+. It follows the cairo painter (cairo_painter_linux.cc) in what it draws:
// text laid out in its rectangle, centred vertically by its measured height, one line with an
// ellipsis unless it wraps at words; pictures scaled into their destination. GDI+ clips without
// anti-aliasing, so the rounded clip is cut by whole pixels (rounded_corner.h).
#include "platform/ui/toolkit/gdiplus_painter_win.h"

#include <shlwapi.h>

#include <cmath>
#include <cstring>

#include "platform/ui/toolkit/rounded_corner.h"
#include "platform/ui/toolkit/toolkit_module.h"
#include "platform/win32_util_win.h"

namespace platform::ui {
namespace {

// The layouts name Windows' Chinese UI face; where the system lacks it (older systems, Wine)
// another face with Chinese glyphs takes its place, as fontconfig's list does on Linux, so that
// Chinese text never shows as boxes.
constexpr const wchar_t* kChineseFaces[] = {
    L"Microsoft YaHei",     L"微软雅黑",         L"SimSun",
    L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"Noto Sans SC",
    L"Source Han Sans SC"};

bool FamilyExists(const wchar_t* name) {
  Gdiplus::FontFamily family(name);
  return family.GetLastStatus() == Gdiplus::Ok && family.IsAvailable();
}

std::wstring FamilyName(const std::string& face) {
  const bool chinese_ui = face == "微软雅黑" || face == "Microsoft YaHei";
  if (!chinese_ui && !face.empty()) {
    std::wstring wide = win32::Wide(face);
    if (FamilyExists(wide.c_str())) return wide;
  }
  for (const wchar_t* name : kChineseFaces)
    if (FamilyExists(name)) return name;
  // Without Chinese glyphs, at least a face for the rest. (Not GDI+'s generic family: the headers
  // keep it across GDI+'s shutdown, and a system may have none.)
  for (const wchar_t* name : {L"Segoe UI", L"Tahoma", L"Arial", L"DejaVu Sans"})
    if (FamilyExists(name)) return name;
  return {};
}

Gdiplus::Color ColorOf(Argb argb) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb)); }

}  // namespace

std::shared_ptr<GdiplusSession> GdiplusSession::Acquire() {
  static std::mutex mutex;
  static std::weak_ptr<GdiplusSession> current;
  std::lock_guard lock(mutex);
  if (auto session = current.lock()) return session;
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return nullptr;
  std::shared_ptr<GdiplusSession> session(new GdiplusSession(token));
  current = session;
  return session;
}

GdiplusSession::~GdiplusSession() {
  fonts_.clear();  // GDI+ objects go before GDI+ itself
  // The headers keep the generic string format they were given for the life of the process: a
  // later session asks GDI+ again rather than trust a pointer from before the shutdown.
  Gdiplus::_GdipStringFormatCachedGenericTypographic = nullptr;
  Gdiplus::GdiplusShutdown(token_);
}

const Gdiplus::Font* GdiplusSession::FontFor(const FontSpec& spec, float size) {
  const int style = (spec.bold ? Gdiplus::FontStyleBold : 0) |
                    (spec.italic ? Gdiplus::FontStyleItalic : 0) |
                    (spec.underline ? Gdiplus::FontStyleUnderline : 0);
  std::lock_guard lock(mutex_);
  auto [entry, added] = fonts_.try_emplace({spec.face, size, style});
  std::unique_ptr<Gdiplus::Font>& font = entry->second;
  if (!added) return font.get();
  const std::wstring name = FamilyName(spec.face);
  if (name.empty()) return nullptr;
  Gdiplus::FontFamily family(name.c_str());
  // A face without a bold or italic style of its own: GDI+ may refuse the style, not the face.
  for (int tried : {style, style & Gdiplus::FontStyleUnderline, 0}) {
    font = std::make_unique<Gdiplus::Font>(&family, size, tried, Gdiplus::UnitPixel);
    if (font->GetLastStatus() == Gdiplus::Ok) return font.get();
  }
  font.reset();
  return nullptr;
}

GdiplusImage::GdiplusImage(std::shared_ptr<GdiplusSession> session, int width, int height,
                           std::vector<uint32_t> pixels)
    : session_(std::move(session)),
      width_(width),
      height_(height),
      pixels_(std::move(pixels)),
      bitmap_(std::make_unique<Gdiplus::Bitmap>(width, height, width * 4, PixelFormat32bppPARGB,
                                                reinterpret_cast<BYTE*>(pixels_.data()))) {}

GdiplusImage::~GdiplusImage() { bitmap_.reset(); }

GdiplusPainter::GdiplusPainter(GdiplusSession& session, Gdiplus::Graphics& graphics, double scale)
    : session_(session), graphics_(graphics), scale_(scale) {
  graphics_.SetPageUnit(Gdiplus::UnitPixel);
  // Pixel centres at half coordinates: whole-pixel rectangles fill exactly their pixels, and a
  // scaled picture's pixels land where its source pixels are.
  graphics_.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  graphics_.SetSmoothingMode(Gdiplus::SmoothingModeNone);
  graphics_.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics_.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
}

Gdiplus::Rect GdiplusPainter::Device(const Rect& rect) const {
  auto at = [this](int v) { return static_cast<INT>(std::lround(v * scale_)); };
  const INT left = at(rect.left);
  const INT top = at(rect.top);
  return Gdiplus::Rect(left, top, at(rect.right) - left, at(rect.bottom) - top);
}

void GdiplusPainter::FillRect(const Rect& rect, Argb color) {
  Gdiplus::SolidBrush brush(ColorOf(color));
  graphics_.FillRectangle(&brush, Device(rect));
}

void GdiplusPainter::PushClip(const Rect& rect, int radius) {
  clips_.push_back(graphics_.Save());
  const Gdiplus::Rect d = Device(rect);
  Gdiplus::Region region;
  region.MakeEmpty();
  ForEachRoundedRectPart(
      d.X, d.Y, d.Width, d.Height, radius * scale_,
      [&](int x, int y, int w, int h) { region.Union(Gdiplus::Rect(x, y, w, h)); });
  graphics_.SetClip(&region, Gdiplus::CombineModeIntersect);
}

void GdiplusPainter::PopClip() {
  if (clips_.empty()) return;
  graphics_.Restore(clips_.back());
  clips_.pop_back();
}

void GdiplusPainter::DrawImage(const Image& image, const Rect& dest) {
  const auto& picture = static_cast<const GdiplusImage&>(image);
  const Gdiplus::Rect d = Device(dest);
  if (d.Width <= 0 || d.Height <= 0 || picture.Width() <= 0 || picture.Height() <= 0) return;
  // Mirrored edges: the filter's taps beyond the picture see its own border, not transparency.
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  graphics_.DrawImage(picture.bitmap(), d, 0, 0, picture.Width(), picture.Height(),
                      Gdiplus::UnitPixel, &edges);
}

void GdiplusPainter::DrawText(std::string_view text, const Rect& rect, const FontSpec& font,
                              Argb color, unsigned align, bool wrap) {
  if (text.empty() || rect.Empty()) return;
  const std::wstring wide = win32::Wide(text);
  const Gdiplus::Rect d = Device(rect);
  const Gdiplus::Font* face = session_.FontFor(font, static_cast<float>(font.size_px * scale_));
  if (!face) return;  // the system has no face at all
  // The typographic format adds no padding around the text, as pango adds none.
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  format.SetFormatFlags(wrap ? 0 : Gdiplus::StringFormatFlagsNoWrap);
  format.SetTrimming(wrap ? Gdiplus::StringTrimmingNone : Gdiplus::StringTrimmingEllipsisCharacter);
  format.SetAlignment((align & kAlignCenter)  ? Gdiplus::StringAlignmentCenter
                      : (align & kAlignRight) ? Gdiplus::StringAlignmentFar
                                              : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentNear);
  // Placed by its measured height, as the cairo painter places pango's layout.
  Gdiplus::RectF measured;
  const Gdiplus::RectF unbounded(0, 0, static_cast<Gdiplus::REAL>(d.Width), 1e6f);
  graphics_.MeasureString(wide.c_str(), static_cast<INT>(wide.size()), face, unbounded, &format,
                          &measured);
  const double height = measured.Height;
  double y = d.Y;
  if (align & kAlignVCenter) y = d.Y + (d.Height - height) / 2.0;
  if (align & kAlignBottom) y = d.Y + d.Height - height;
  const Gdiplus::RectF layout(
      static_cast<Gdiplus::REAL>(d.X), static_cast<Gdiplus::REAL>(std::floor(y)),
      static_cast<Gdiplus::REAL>(d.Width), static_cast<Gdiplus::REAL>(height + 1));
  const Gdiplus::GraphicsState state = graphics_.Save();
  graphics_.SetClip(d, Gdiplus::CombineModeIntersect);
  Gdiplus::SolidBrush brush(ColorOf(color));
  graphics_.DrawString(wide.c_str(), static_cast<INT>(wide.size()), face, layout, &format, &brush);
  graphics_.Restore(state);
}

}  // namespace platform::ui

extern "C" platform::ui::Image* ZenvoraToolkitDecodePng(const uint8_t* data, size_t size) {
  using namespace platform::ui;
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature)) return nullptr;
  auto session = GdiplusSession::Acquire();
  if (!session) return nullptr;
  IStream* stream = ::SHCreateMemStream(data, static_cast<UINT>(size));
  if (!stream) return nullptr;
  GdiplusImage* image = nullptr;
  {
    // GDI+ decodes from the stream when the pixels are first read: they are copied out now, into
    // the premultiplied format that draws fastest.
    Gdiplus::Bitmap decoded(stream);
    const int width = static_cast<int>(decoded.GetWidth());
    const int height = static_cast<int>(decoded.GetHeight());
    if (decoded.GetLastStatus() == Gdiplus::Ok && width > 0 && height > 0) {
      std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
      Gdiplus::BitmapData locked{};
      locked.Width = width;
      locked.Height = height;
      locked.Stride = width * 4;
      locked.PixelFormat = PixelFormat32bppPARGB;
      locked.Scan0 = pixels.data();
      Gdiplus::Rect all(0, 0, width, height);
      if (decoded.LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                           PixelFormat32bppPARGB, &locked) == Gdiplus::Ok) {
        decoded.UnlockBits(&locked);
        image = new GdiplusImage(session, width, height, std::move(pixels));
      }
    }
  }
  stream->Release();
  return image;
}
