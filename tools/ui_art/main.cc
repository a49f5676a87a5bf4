// Draws every picture of the installer's windows at the size its layout names, so that no binary
// art lives in the repository. Usage: zenvora-ui-art OUTPUT_FOLDER (writes
// OUTPUT_FOLDER/img/*.png).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/toolkit_leaks.h"

// LeakSanitizer looks this hook up by its C name when it is linked in, hence extern "C" and a
// place outside the unnamed namespace.
extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }

namespace {

// Channels run from 0 to 1, as cairo takes them, not from 0 to 255.
struct Rgb {
  double r, g, b;
};

// Each channel is a hex byte divided by 255, so kBlue is the colour #1677ff.
constexpr Rgb kBlue{0x16 / 255.0, 0x77 / 255.0, 0xff / 255.0};
constexpr Rgb kBlueLight{0x40 / 255.0, 0x96 / 255.0, 0xff / 255.0};
constexpr Rgb kBlueDeep{0x0b / 255.0, 0x4f / 255.0, 0xd9 / 255.0};
constexpr Rgb kGrey{0x8c / 255.0, 0x8c / 255.0, 0x8c / 255.0};
constexpr Rgb kDark{0x26 / 255.0, 0x26 / 255.0, 0x26 / 255.0};
constexpr Rgb kDisabled{0xe3 / 255.0, 0xe5 / 255.0, 0xe8 / 255.0};

// Must be set before the first Draw, which builds every file path from it; main does so from its
// argument.
std::filesystem::path g_out;
// Counts successful PNG writes only; main derives the exit code from it.
int g_written = 0;

// The source stays on the context until another call replaces it, so one call can serve several
// fills and strokes.
void Source(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Only adds a closed outline to the path; the caller fills or strokes it. The radius is capped at
// half the shorter side so that the corner arcs cannot overlap.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path cairo would draw a line from the current point to the first arc. The
  // straight sides need no calls, since cairo joins each arc to the previous one.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Sets a linear gradient as the source, running from colour a at (x0, y0) to colour b at (x1, y1)
// in picture coordinates, not relative to the shape being filled.
void Gradient(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb a, Rgb b,
              double alpha_a = 1, double alpha_b = 1) {
  cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
  cairo_pattern_add_color_stop_rgba(p, 0, a.r, a.g, a.b, alpha_a);
  cairo_pattern_add_color_stop_rgba(p, 1, b.r, b.g, b.b, alpha_b);
  cairo_set_source(cr, p);
  // The context holds its own reference to the pattern, so this drops only the local one.
  cairo_pattern_destroy(p);
}

// Here (x, y) is the top left corner of the text box, not the baseline. Text wider than w wraps
// onto further lines, and alignment is measured within w.
void Text(cairo_t* cr, const char* text, double x, double y, double w, int size, bool bold, Rgb c,
          double alpha = 1, PangoAlignment align = PANGO_ALIGN_LEFT) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, "WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif");
  // Pango counts in units of 1/PANGO_SCALE, so pixel sizes are multiplied. An absolute size keeps
  // the text independent of the font resolution setting.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, d);
  // The layout has copied the description, so it can be freed before the text is shown.
  pango_font_description_free(d);
  pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
  pango_layout_set_alignment(layout, align);
  pango_layout_set_text(layout, text, -1);
  Source(cr, c, alpha);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Runs paint once on a fresh, fully transparent surface and saves the result as a PNG. The
// callback finishes before Draw returns. Round caps and joins are preset for every picture.
void Draw(const std::string& name, int w, int h, const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  paint(cr);
  cairo_destroy(cr);
  std::filesystem::path file = g_out / "img" / name;
  // A failed write does not stop the run; the picture is just left out of the count.
  if (cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS) ++g_written;
  cairo_surface_destroy(s);
}

// The product's mark: a rounded square in the brand gradient holding a stylised play-on-window.
void Mark(cairo_t* cr, double x, double y, double size) {
  RoundRect(cr, x, y, size, size, size * 0.24);
  Gradient(cr, x, y, x + size, y + size, kBlueLight, kBlueDeep);
  cairo_fill(cr);
  // All inner parts are placed on a grid of tenths, so the mark scales as a whole. At size 80 a
  // unit is 8 pixels, and the window outline is 48 by 36.8 pixels.
  double u = size / 10;
  RoundRect(cr, x + 2 * u, y + 2.6 * u, 6 * u, 4.6 * u, u * 0.8);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  // The floor of one pixel matters only for marks smaller than about 14.3 pixels; size 16 gives
  // 1.12.
  cairo_set_line_width(cr, std::max(1.0, u * 0.7));
  cairo_stroke(cr);
  // The triangle is filled with the same translucent white as the outline, because the source is
  // still set.
  cairo_move_to(cr, x + 4.3 * u, y + 3.7 * u);
  cairo_line_to(cr, x + 6.2 * u, y + 4.9 * u);
  cairo_line_to(cr, x + 4.3 * u, y + 6.1 * u);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Covers the picture in opaque white, then tints the top band. The gradient ends in white at y =
// band, so no seam shows there.
void Background(cairo_t* cr, int w, double band) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  Gradient(cr, 0, 0, 0, band, {0.90, 0.94, 1.0}, {1, 1, 1});
  cairo_rectangle(cr, 0, 0, w, band);
  cairo_fill(cr);
  // Two soft circles give the top some depth.
  cairo_arc(cr, w * 0.86, -band * 0.15, band * 0.7, 0, 2 * M_PI);
  // With a band of 360 this circle reaches down to y 198. The next one is centred at y 324 with
  // radius 126, so it runs past the band to y 450.
  Source(cr, kBlueLight, 0.06);
  cairo_fill(cr);
  cairo_arc(cr, w * 0.1, band * 0.9, band * 0.35, 0, 2 * M_PI);
  Source(cr, kBlueLight, 0.04);
  cairo_fill(cr);
}

// Paints a button face without its caption. Pixels outside the rounded corners stay transparent,
// and equal top and bottom colours give a flat face.
void Button(const std::string& name, int w, int h, Rgb top, Rgb bottom, double radius,
            bool download_icon = false) {
  Draw(name, w, h, [=](cairo_t* cr) {
    RoundRect(cr, 0, 0, w, h, radius);
    Gradient(cr, 0, 0, 0, h, top, bottom);
    cairo_fill(cr);
    if (download_icon) {  // room left of the text (text padding 25)
      // On a 148 by 42 button the centre is (40, 21): the stem runs from y 14 to 24, where the
      // arrowhead meets it, and the tray line lies at y 28. One stroke draws all three.
      double cx = w / 2.0 - 34;
      double cy = h / 2.0;
      cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, cx, cy - 7);
      cairo_line_to(cr, cx, cy + 3);
      cairo_move_to(cr, cx - 4, cy - 1);
      cairo_line_to(cr, cx, cy + 3);
      cairo_line_to(cr, cx + 4, cy - 1);
      cairo_move_to(cr, cx - 6, cy + 7);
      cairo_line_to(cr, cx + 6, cy + 7);
      cairo_stroke(cr);
    }
  });
}

void OutlineButton(const std::string& name, int w, int h, Rgb fill, Rgb border, double radius) {
  Draw(name, w, h, [=](cairo_t* cr) {
    // The half-pixel inset centres the one-pixel border on a pixel row. On whole coordinates it
    // would straddle two rows and look blurred, with its outer half cut off at the edge.
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
    Source(cr, fill);
    // Keeps the path, which a plain fill would clear, so that the border can stroke the same
    // outline.
    cairo_fill_preserve(cr);
    Source(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

// The callback only adds lines to the path; colour and width are set before it and the stroke
// follows it. One shape can thus serve several colours.
void Glyph(const std::string& name, int size, Rgb color,
           const std::function<void(cairo_t*)>& path) {
  Draw(name, size, size, [=](cairo_t* cr) {
    Source(cr, color);
    cairo_set_line_width(cr, 1.6);
    path(cr);
    cairo_stroke(cr);
  });
}

void Carousel(int index, const char* title, const char* subtitle, Rgb a, Rgb b) {
  Draw("carousel_" + std::to_string(index) + ".png", 664, 355, [=](cairo_t* cr) {
    Gradient(cr, 0, 0, 664, 355, a, b);
    cairo_paint(cr);
    for (int i = 0; i < 5; ++i) {  // floating app tiles
      double size = 46 + i * 9;
      // The remainders scatter the tiles instead of lining them up: for i from 0 to 4, x is 400,
      // 453, 506, 559, 412 and y is 70, 141, 212, 93, 164.
      double x = 400 + (i * 53) % 200;
      double y = 70 + (i * 71) % 190;
      RoundRect(cr, x, y, size, size, size * 0.24);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.12 + 0.05 * i);
      cairo_fill(cr);
    }
    // The white card is 120 pixels wide and the mark 80, so offsets of 20 centre the mark on it.
    RoundRect(cr, 470, 110, 120, 120, 28);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_fill(cr);
    Mark(cr, 490, 130, 80);
    // The text is drawn after the tiles because its box, from x 56 to 436, overlaps the tiles at x
    // 400 and 412.
    Text(cr, title, 56, 120, 380, 34, true, {1, 1, 1});
    Text(cr, subtitle, 56, 176, 380, 16, false, {1, 1, 1}, 0.85);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zenvora-ui-art OUTPUT_FOLDER\n");
    return 2;
  }
  g_out = argv[1];
  // The PNG writer does not create folders, so this must come before the first Draw. It also lets
  // the "../icon.png" path below resolve through img.
  std::filesystem::create_directories(g_out / "img");

  Draw("bkg_main.png", 664, 480, [](cairo_t* cr) { Background(cr, 664, 360); });
  Draw("bkg_custom_install.png", 664, 580, [](cairo_t* cr) {
    Background(cr, 664, 360);
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.95);
    // A one-pixel divider with margins of 32 on both sides: 32 + 600 + 32 = 664.
    cairo_rectangle(cr, 32, 466, 600, 1);
    cairo_fill(cr);
  });
  Draw("bkg_message.png", 474, 220, [](cairo_t* cr) { Background(cr, 474, 90); });
  Draw("bkg_sdk_main.png", 606, 412, [](cairo_t* cr) { Background(cr, 606, 240); });

  Draw("crv_title.png", 88, 16, [](cairo_t* cr) {
    Mark(cr, 0, 0, 16);
    // The text box starts 4 pixels after the mark and ends at the picture's edge, 20 + 68 = 88.
    Text(cr, "Corvane", 20, -1, 68, 13, true, kDark);
  });
  Draw("crv.png", 120, 160, [](cairo_t* cr) {
    Mark(cr, 4, 0, 112);
    Text(cr, "Corvane", 0, 124, 120, 22, true, kDark, 1, PANGO_ALIGN_CENTER);
  });
  Draw("sdk_crv.png", 104, 104, [](cairo_t* cr) { Mark(cr, 0, 0, 104); });
  Draw("app_logo.png", 104, 104, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 104, 104, 24);
    Gradient(cr, 0, 0, 104, 104, {0.22, 0.80, 0.55}, {0.05, 0.60, 0.45});
    cairo_fill(cr);
    for (int i = 0; i < 4; ++i) {  // a grid of four apps
      // The remainder picks the column and the quotient the row, so tiles start at 26 or 54 with a
      // gap of 6 between them.
      RoundRect(cr, 26 + (i % 2) * 28, 26 + (i / 2) * 28, 22, 22, 6);
      cairo_set_source_rgba(cr, 1, 1, 1, i == 3 ? 0.6 : 0.95);
      cairo_fill(cr);
    }
  });

  // These shapes use coordinates of a 16 by 16 picture, so they must be passed to Glyph with size
  // 16.
  auto cross = [](cairo_t* cr) {
    cairo_move_to(cr, 3.5, 3.5);
    cairo_line_to(cr, 12.5, 12.5);
    cairo_move_to(cr, 12.5, 3.5);
    cairo_line_to(cr, 3.5, 12.5);
  };
  Glyph("close_btn_normal.png", 16, kGrey, cross);
  Glyph("close_btn_hover.png", 16, kDark, cross);
  auto minus = [](cairo_t* cr) {
    cairo_move_to(cr, 3, 8.5);
    cairo_line_to(cr, 13, 8.5);
  };
  Glyph("minimum_btn_normal.png", 16, kGrey, minus);
  Glyph("minimum_btn_hover.png", 16, kDark, minus);
  auto down = [](cairo_t* cr) {
    cairo_move_to(cr, 4, 6);
    cairo_line_to(cr, 8, 10);
    cairo_line_to(cr, 12, 6);
  };
  auto up = [](cairo_t* cr) {
    cairo_move_to(cr, 4, 10);
    cairo_line_to(cr, 8, 6);
    cairo_line_to(cr, 12, 10);
  };
  Glyph("expand_down_btn_normal.png", 16, kBlue, down);
  Glyph("expand_down_btn_hover.png", 16, kBlueDeep, down);
  Glyph("expand_up_btn_normal.png", 16, kBlue, up);
  Glyph("expand_up_btn_hover.png", 16, kBlueDeep, up);
  Draw("feedback_icon.png", 17, 17, [](cairo_t* cr) {
    RoundRect(cr, 1.5, 2.5, 14, 10, 3);
    // The tail starts on the bubble's bottom edge, 2.5 + 10 = 12.5, and shares its stroke.
    cairo_move_to(cr, 5, 12.5);
    cairo_line_to(cr, 4.5, 15.5);
    cairo_line_to(cr, 8.5, 12.5);
    Source(cr, kBlue);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    // The comma makes both calls the loop body. Filling each dot clears the path, so no line joins
    // it to the next.
    for (int i = 0; i < 3; ++i) cairo_arc(cr, 5.5 + i * 3, 7.5, 0.9, 0, 2 * M_PI), cairo_fill(cr);
  });
  Draw("normal_opt.png", 16, 16, [](cairo_t* cr) {
    RoundRect(cr, 1.5, 1.5, 13, 13, 3);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.77);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  Draw("select_opt.png", 16, 16, [](cairo_t* cr) {
    RoundRect(cr, 1, 1, 14, 14, 3);
    Source(cr, kBlue);
    cairo_fill(cr);
    cairo_move_to(cr, 4.5, 8.2);
    cairo_line_to(cr, 7, 10.7);
    cairo_line_to(cr, 11.5, 5.5);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.8);
    cairo_stroke(cr);
  });
  Draw("carousel_enable_btn.png", 12, 12, [](cairo_t* cr) {
    cairo_arc(cr, 6, 6, 4, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
  });
  Draw("carousel_disable_btn.png", 12, 12, [](cairo_t* cr) {
    cairo_arc(cr, 6, 6, 3.5, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    cairo_fill(cr);
  });

  Button("confirm_btn_normal.png", 112, 40, kBlueLight, kBlue, 4);
  // Hover faces start lighter and end in the colour the normal face starts with, so the whole
  // button brightens.
  Button("confirm_btn_hover.png", 112, 40, {0.36, 0.64, 1.0}, kBlueLight, 4);
  OutlineButton("cancel_btn_normal.png", 112, 40, {1, 1, 1}, {0.85, 0.85, 0.87}, 4);
  OutlineButton("cancel_btn_hover.png", 112, 40, {0.96, 0.97, 0.98}, {0.75, 0.75, 0.78}, 4);
  Button("main_btn_normal.png", 148, 42, kBlueLight, kBlue, 6);
  Button("main_btn_hover.png", 148, 42, {0.36, 0.64, 1.0}, kBlueLight, 6);
  Button("main_btn_disable.png", 148, 42, kDisabled, kDisabled, 6);
  Button("main_app_btn_normal.png", 148, 42, kBlueLight, kBlue, 6, true);
  Button("main_app_btn_hover.png", 148, 42, {0.36, 0.64, 1.0}, kBlueLight, 6, true);
  Button("main_app_btn_disable.png", 148, 42, kDisabled, kDisabled, 6, true);
  Button("sdk_confirm_btn_normal.png", 136, 48, kBlueLight, kBlue, 6);
  Button("sdk_confirm_btn_hover.png", 136, 48, {0.36, 0.64, 1.0}, kBlueLight, 6);
  Button("sdk_confirm_btn_disable.png", 136, 48, {0.64, 0.78, 1.0}, {0.64, 0.78, 1.0}, 6);
  OutlineButton("sdk_cancel_btn_normal.png", 136, 48, {1, 1, 1}, {0.85, 0.85, 0.87}, 6);
  OutlineButton("sdk_cancel_btn_hover.png", 136, 48, {0.96, 0.97, 0.98}, {0.75, 0.75, 0.78}, 6);
  Draw("custom_install_edit.png", 600, 32, [](cairo_t* cr) {
    RoundRect(cr, 0.5, 0.5, 599, 31, 4);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  // An empty callback still writes a fully transparent picture, the same size as the hover one.
  Draw("browse_btn_normal.png", 72, 28, [](cairo_t*) {});
  Draw("browse_btn_hover.png", 72, 28, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 72, 28, 4);
    Source(cr, kBlue, 0.1);
    cairo_fill(cr);
  });
  Draw("process_normal.png", 600, 6, [](cairo_t* cr) {
    // A radius of 3 on a height of 6 turns both ends into half circles.
    RoundRect(cr, 0, 0, 600, 6, 3);
    cairo_set_source_rgb(cr, 0.91, 0.92, 0.94);
    cairo_fill(cr);
  });
  Draw("process_light.png", 600, 6, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 600, 6, 3);
    Gradient(cr, 0, 0, 600, 0, kBlueLight, kBlue);
    cairo_fill(cr);
  });

  Carousel(0, "海量应用，一键安装", "丰富的移动应用与游戏，在电脑上轻松获取", {0.25, 0.55, 1.0},
           {0.05, 0.30, 0.85});
  Carousel(1, "大屏畅玩，键鼠操控", "更大的画面，更顺手的操作，体验全面升级", {0.45, 0.35, 0.95},
           {0.20, 0.15, 0.70});
  Carousel(2, "多开同步，效率倍增", "多个应用同时运行，工作娱乐两不误", {0.10, 0.70, 0.75},
           {0.05, 0.40, 0.60});
  Carousel(3, "流畅稳定，安全无忧", "硬件加速与安全防护，运行更安心", {0.95, 0.55, 0.25},
           {0.85, 0.25, 0.30});

  // The windows' icon (resource 101), kept outside the zip.
  Draw("../icon.png", 64, 64, [](cairo_t* cr) { Mark(cr, 2, 2, 60); });

  // The count includes icon.png, which lies beside the img folder rather than in it.
  std::printf("zenvora-ui-art: %d pictures in %s\n", g_written, (g_out / "img").c_str());
  return g_written > 0 ? 0 : 1;
}
