// What every painter must draw, checked by pixel on the headless backend's pictures: cairo and
// pango on Linux, GDI+ on Windows. Text is compared by where its ink lands, not by glyph shapes,
// which differ between the systems' rasterisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/headless_backend.h"
#include "support/machine_fixture.h"

namespace {

using platform::ui::Argb;
using platform::ui::FontSpec;
using platform::ui::Painter;
using platform::ui::Rect;
namespace ui = platform::ui;

constexpr Argb kRed = 0xffff0000;
constexpr Argb kGreen = 0xff00ff00;
constexpr Argb kBlue = 0xff0000ff;
constexpr Argb kWhite = 0xffffffff;
constexpr Argb kBlack = 0xff000000;

// Within `tolerance` per channel: filters and blending may round differently.
bool Near(Argb a, Argb b, int tolerance = 8) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        tolerance)
      return false;
  }
  return true;
}

// A headless window whose paint is the test's drawing, on a transparent picture.
class Canvas : public ui::WindowEvents {
 public:
  Canvas(ui::HeadlessBackend& backend, int width, int height, std::function<void(Painter&)> draw)
      : draw_(std::move(draw)) {
    ui::WindowParams params;
    params.class_name = "painter_canvas";
    params.width = width;
    params.height = height;
    native_ = backend.CreateNativeWindow(params, this);
    window_ = dynamic_cast<ui::HeadlessWindow*>(native_.get());
  }
  Argb At(int x, int y) { return window_->PixelAt(x, y); }
  bool Save(const std::string& path) { return window_->SavePng(path); }
  // The smallest rectangle holding every pixel that is mostly opaque; empty when there is none.
  Rect Ink() {
    Rect ink{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < window_->Height(); ++y) {
      for (int x = 0; x < window_->Width(); ++x) {
        if ((At(x, y) >> 24) < 128) continue;
        ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
               std::max(ink.bottom, y + 1)};
      }
    }
    return ink.Empty() ? Rect{} : ink;
  }

 private:
  void OnPaint(Painter& painter, const Rect&) override { draw_(painter); }
  void OnMouseMove(int, int) override {}
  void OnMouseLeave() override {}
  void OnMouseDown(int, int) override {}
  void OnMouseUp(int, int) override {}
  void OnCloseRequest() override {}

  std::function<void(Painter&)> draw_;
  std::unique_ptr<ui::NativeWindow> native_;
  ui::HeadlessWindow* window_ = nullptr;
};

class PainterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(backend_, nullptr) << "no headless backend"; }
  std::unique_ptr<ui::HeadlessBackend> backend_ = ui::CreateHeadlessBackend();
};

TEST_F(PainterTest, FilledRectanglesLandOnExactPixelsAndBlend) {
  Canvas canvas(*backend_, 12, 12, [](Painter& p) {
    p.FillRect({2, 3, 7, 9}, kRed);
    p.FillRect({8, 0, 12, 12}, kWhite);
    p.FillRect({9, 4, 11, 6}, 0x80000000);  // half-transparent black over white
  });
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 7 && y >= 3 && y < 9;
      EXPECT_EQ(canvas.At(x, y), inside ? kRed : 0u) << x << "," << y;
    }
  }
  EXPECT_TRUE(Near(canvas.At(9, 4), 0xff7f7f7f, 2)) << std::hex << canvas.At(9, 4);
  EXPECT_EQ(canvas.At(9, 6), kWhite);
}

TEST_F(PainterTest, ARoundedClipCutsTheCornersAndNestedClipsIntersect) {
  Canvas canvas(*backend_, 40, 40, [](Painter& p) {
    p.PushClip({0, 0, 40, 40}, 10);
    p.FillRect({0, 0, 40, 40}, kRed);
    p.PushClip({20, 0, 40, 40}, 0);
    p.FillRect({0, 0, 40, 40}, kBlue);
    p.PopClip();
    p.PopClip();
    p.FillRect({0, 38, 2, 40}, kGreen);  // no clip is left
  });
  EXPECT_EQ(canvas.At(1, 1), 0u) << "the top left corner is cut";
  EXPECT_EQ(canvas.At(38, 1), 0u) << "the top right corner is cut";
  EXPECT_EQ(canvas.At(38, 38), 0u) << "the inner clip does not reach past the outer one";
  EXPECT_EQ(canvas.At(0, 20), kRed) << "the edges between the corners are kept";
  EXPECT_EQ(canvas.At(10, 0), kRed);
  EXPECT_EQ(canvas.At(19, 20), kRed);
  EXPECT_EQ(canvas.At(20, 20), kBlue);
  EXPECT_EQ(canvas.At(39, 20), kBlue);
  EXPECT_EQ(canvas.At(1, 39), kGreen) << "PopClip restored the unclipped picture";
}

TEST_F(PainterTest, APictureIsScaledIntoItsDestinationWithItsAlpha) {
  // A 4 x 4 picture of four quadrants, the last transparent, made by the painter itself.
  Canvas source(*backend_, 4, 4, [](Painter& p) {
    p.FillRect({0, 0, 2, 2}, kRed);
    p.FillRect({2, 0, 4, 2}, kGreen);
    p.FillRect({0, 2, 2, 4}, kBlue);
  });
  testing_support::TempDir folder;
  const std::string file = folder.path() + "/quadrants.png";
  ASSERT_TRUE(source.Save(file));
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::shared_ptr<ui::Image> picture = ui::DecodePng(bytes);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width(), 4);
  EXPECT_EQ(picture->Height(), 4);
  EXPECT_EQ(ui::DecodePng(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0}), nullptr);

  Canvas canvas(*backend_, 40, 40, [&](Painter& p) {
    p.FillRect({0, 0, 40, 40}, kWhite);
    p.DrawImage(*picture, {10, 10, 30, 30});
  });
  struct Probe {
    int x, y;
    Argb color;
  };
  for (const Probe& probe : {Probe{14, 14, kRed}, Probe{25, 14, kGreen}, Probe{14, 25, kBlue},
                             Probe{25, 25, kWhite}, Probe{9, 15, kWhite}, Probe{30, 25, kWhite},
                             Probe{15, 30, kWhite}, Probe{11, 11, kRed}, Probe{28, 28, kWhite}})
    EXPECT_TRUE(Near(canvas.At(probe.x, probe.y), probe.color))
        << probe.x << "," << probe.y << ": " << std::hex << canvas.At(probe.x, probe.y);
}

struct AlignCase {
  unsigned align;
  const char* name;
};

class TextAlignment : public PainterTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(TextAlignment, InkStaysInTheRectangleWhereTheAlignmentPutsIt) {
  const unsigned align = GetParam().align;
  const Rect box{10, 10, 190, 60};
  Canvas canvas(*backend_, 200, 70, [&](Painter& p) {
    p.DrawText("Hg", box, FontSpec{"微软雅黑", 16}, kBlack, align, false);
  });
  const Rect ink = canvas.Ink();
  ASSERT_FALSE(ink.Empty());
  EXPECT_EQ(ink.Intersect(box), ink) << "ink outside the rectangle";
  const int center_x = (ink.left + ink.right) / 2;
  const int center_y = (ink.top + ink.bottom) / 2;
  if (align & ui::kAlignCenter) {
    EXPECT_NEAR(center_x, 100, 3);
  } else if (align & ui::kAlignRight) {
    EXPECT_NEAR(ink.right, box.right, 3);
  } else {
    EXPECT_NEAR(ink.left, box.left, 3);
  }
  // A line is taller than its ink: the line box, not the ink, touches the rectangle's edge.
  if (align & ui::kAlignVCenter) {
    EXPECT_NEAR(center_y, 35, 3);
  } else if (align & ui::kAlignBottom) {
    EXPECT_GE(ink.bottom, box.bottom - 6);
  } else {
    EXPECT_LE(ink.top, box.top + 6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Painter, TextAlignment,
    ::testing::Values(AlignCase{ui::kAlignLeft | ui::kAlignTop, "LeftTop"},
                      AlignCase{ui::kAlignCenter | ui::kAlignVCenter, "Centred"},
                      AlignCase{ui::kAlignRight | ui::kAlignBottom, "RightBottom"},
                      AlignCase{ui::kAlignLeft | ui::kAlignVCenter, "LeftMiddle"},
                      AlignCase{ui::kAlignRight | ui::kAlignTop, "RightTop"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PainterTest, WrappedTextTakesSeveralLinesAndUnwrappedTextOne) {
  constexpr char kText[] = "one two three four five six seven eight nine ten";
  const FontSpec font{"微软雅黑", 14};
  const Rect box{0, 0, 120, 200};
  Canvas wrapped(*backend_, 120, 200,
                 [&](Painter& p) { p.DrawText(kText, box, font, kBlack, ui::kAlignLeft, true); });
  Canvas single(*backend_, 120, 200,
                [&](Painter& p) { p.DrawText(kText, box, font, kBlack, ui::kAlignLeft, false); });
  const Rect lines = wrapped.Ink();
  const Rect line = single.Ink();
  EXPECT_GT(lines.Height(), 2 * 14) << "three lines or more";
  EXPECT_LT(line.Height(), 14 * 3 / 2) << "one line";
  EXPECT_GT(line.Width(), 100) << "the line fills the width up to its ellipsis";
  // Text that does not fit is cut at its rectangle.
  const Rect low{10, 10, 70, 30};
  Canvas clipped(*backend_, 100, 100,
                 [&](Painter& p) { p.DrawText(kText, low, font, kBlack, ui::kAlignLeft, true); });
  EXPECT_EQ(clipped.Ink().Intersect(low), clipped.Ink());
}

TEST_F(PainterTest, ChineseTextPaintsItsOwnGlyphs) {
  // Two characters drawn as the same missing-glyph box would give the same pixels.
  auto glyph = [&](const char* text) {
    auto canvas = std::make_unique<Canvas>(*backend_, 40, 40, [text](Painter& p) {
      p.DrawText(text, {0, 0, 40, 40}, FontSpec{"微软雅黑", 28}, kBlack,
                 ui::kAlignCenter | ui::kAlignVCenter, false);
    });
    std::vector<bool> ink;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) ink.push_back((canvas->At(x, y) >> 24) >= 128);
    return ink;
  };
  const std::vector<bool> an = glyph("安");
  const std::vector<bool> zhuang = glyph("装");
  EXPECT_GT(std::count(an.begin(), an.end(), true), 40);
  EXPECT_GT(std::count(zhuang.begin(), zhuang.end(), true), 40);
  int differing = 0;
  for (size_t i = 0; i < an.size(); ++i) differing += an[i] != zhuang[i];
  EXPECT_GT(differing, 60);
}

}  // namespace
