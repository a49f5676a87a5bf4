// The rounded rectangle as whole pixels: a pixel belongs to it when its centre lies inside. The
// Win32 window's region and the GDI+ painter's clip are cut by this one rule, so that the window's
// corners and what is painted into them agree to the pixel, whatever rule a rasteriser has for
// pixels on a curve's edge.
#pragma once

#include <algorithm>
#include <cmath>

namespace platform::ui {

// How many pixels row `row` (counted from the top or the bottom edge) of a rectangle with corners
// of `radius` loses at each end; 0 for the rows below the corners' arcs.
inline int RoundedCornerInset(double radius, int row) {
  const double dy = radius - (row + 0.5);
  if (radius <= 0 || dy <= 0) return 0;
  const double dx = std::sqrt(std::max(0.0, radius * radius - dy * dy));
  return std::max(0, static_cast<int>(std::ceil(radius - dx - 0.5)));
}

// Calls `add(x, y, width, height)` with rectangles whose union is the rounded rectangle: the rows
// of the corners one by one, the rest as one block. `radius` is cut to half the shorter side.
template <typename Add>
void ForEachRoundedRectPart(int left, int top, int width, int height, double radius, Add add) {
  if (width <= 0 || height <= 0) return;
  radius = std::min({radius, width / 2.0, height / 2.0});
  int rows = 0;
  while (rows < height / 2 && RoundedCornerInset(radius, rows) > 0) ++rows;
  for (int row = 0; row < rows; ++row) {
    const int inset = RoundedCornerInset(radius, row);
    add(left + inset, top + row, width - 2 * inset, 1);
    add(left + inset, top + height - 1 - row, width - 2 * inset, 1);
  }
  add(left, top + rows, width, height - 2 * rows);
}

}  // namespace platform::ui
