#include "platform/ui/toolkit/cairo_painter_linux.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/ui/toolkit/toolkit_module.h"

namespace platform::ui {
namespace {

// Argb holds alpha in its top byte, and cairo takes channels from 0 to 1, not premultiplied:
// 0x80FF0000 becomes red 1.0 with alpha 128/255, about 0.5.
void SetColor(cairo_t* cr, Argb c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                        (c & 0xff) / 255.0, ((c >> 24) & 0xff) / 255.0);
}

// The layouts name Windows font faces; fontconfig resolves this list to what the host has, with a
// CJK face ahead of the generic fallback so that Chinese text never shows as boxes.
std::string FamilyList(const std::string& face) {
  std::string list = face;
  if (face == "微软雅黑" || face == "Microsoft YaHei") list = "Microsoft YaHei";
  return list + ",WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";
}

// Borrows the bytes. The offset never passes their size, so the subtraction in ReadPng cannot
// wrap.
struct PngReader {
  std::span<const uint8_t> bytes;
  size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // Cairo expects exactly `length` bytes or an error, so a short remainder fails the whole decode.
  if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

CairoImage::CairoImage(cairo_surface_t* surface) : surface_(surface) {}
CairoImage::~CairoImage() { cairo_surface_destroy(surface_); }
int CairoImage::Width() const { return cairo_image_surface_get_width(surface_); }
int CairoImage::Height() const { return cairo_image_surface_get_height(surface_); }

}  // namespace platform::ui

extern "C" platform::ui::Image* ZenvoraToolkitDecodePng(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature)) return nullptr;
  platform::ui::PngReader reader{{data, size}};
  cairo_surface_t* surface =
      cairo_image_surface_create_from_png_stream(platform::ui::ReadPng, &reader);
  // Cairo reports failure through the status of a surface object, not a null pointer, and that
  // object still has to be released.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // The caller owns the image, whose destructor releases the surface.
  return new platform::ui::CairoImage(surface);
}

namespace platform::ui {

void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Keeps neighbouring corners from overlapping: a 100 by 20 box with radius 30 gets radius 10.
  radius = std::min({radius, w / 2, h / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path cairo would draw a line from the current point to the first arc.
  // Between the arcs, such joining lines form the straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void CairoPainter::FillRect(const Rect& rect, Argb color) {
  SetColor(cr_, color);
  cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_fill(cr_);
}

void CairoPainter::PushClip(const Rect& rect, int radius) {
  cairo_save(cr_);
  RoundedRectPath(cr_, rect.left, rect.top, rect.Width(), rect.Height(), radius);
  cairo_clip(cr_);
}

void CairoPainter::PopClip() { cairo_restore(cr_); }

void CairoPainter::DrawImage(const Image& image, const Rect& dest) {
  const auto& picture = static_cast<const CairoImage&>(image);
  if (dest.Empty() || picture.Width() <= 0 || picture.Height() <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, dest.left, dest.top, dest.Width(), dest.Height());
  cairo_clip(cr_);
  cairo_translate(cr_, dest.left, dest.top);
  cairo_scale(cr_, static_cast<double>(dest.Width()) / picture.Width(),
              static_cast<double>(dest.Height()) / picture.Height());
  cairo_set_source_surface(cr_, picture.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  // The filter's taps beyond the picture see its border, not transparency: scaled edges stay
  // solid, as the GDI+ painter's mirrored edges keep them.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void CairoPainter::DrawText(std::string_view text, const Rect& rect, const FontSpec& font,
                            Argb color, unsigned align, bool wrap) {
  if (text.empty() || rect.Empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, FamilyList(font.face).c_str());
  // An absolute size is in device units, not points, so the font does not vary with the screen's
  // DPI.
  pango_font_description_set_absolute_size(desc, font.size_px * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  if (font.italic) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  // The length is passed because a string_view need not end in a NUL.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_width(layout, rect.Width() * PANGO_SCALE);
  if (wrap) {
    // Breaks inside a word only when the word alone is wider than the line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout, (align & kAlignCenter)  ? PANGO_ALIGN_CENTER
                                     : (align & kAlignRight) ? PANGO_ALIGN_RIGHT
                                                             : PANGO_ALIGN_LEFT);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  double y = rect.top;
  // With top 10, height 40 and text 15 high, y is 22.5, floored below to 22 so that text starts on
  // a whole pixel. The bottom flag is tested later and wins if both are set.
  if (align & kAlignVCenter) y = rect.top + (rect.Height() - height) / 2.0;
  if (align & kAlignBottom) y = rect.bottom - height;
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr_);
  SetColor(cr_, color);
  cairo_move_to(cr_, rect.left, std::floor(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

}  // namespace platform::ui
