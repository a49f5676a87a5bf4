/*
 * Turns layout attribute text into numbers, colours, flags and names without throwing on malformed
 * input. Unreadable parts become 0, a fallback or no value, so one bad attribute does not stop a
 * layout from loading.
 */
#include "ui_kit/attribute_values.h"

#include <charconv>
#include <vector>

namespace ui_kit {
namespace {

std::vector<int> Numbers(std::string_view value) {
  std::vector<int> numbers;
  size_t start = 0;
  // The "<=" lets an empty text or a trailing comma yield one more entry: "" gives {0} and "5,"
  // gives {5, 0}. A part that is no number, or overflows, also counts as 0.
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view part = value.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    int n = 0;
    std::from_chars(part.data(), part.data() + part.size(), n);
    numbers.push_back(n);
    start = end + 1;
  }
  return numbers;
}

}  // namespace

platform::ui::Rect ParseRect(std::string_view value) {
  std::vector<int> n = Numbers(value);
  // Pads short lists with zeros and drops numbers after the fourth.
  n.resize(4, 0);
  return {n[0], n[1], n[2], n[3]};
}

std::pair<int, int> ParseSize(std::string_view value) {
  std::vector<int> n = Numbers(value);
  n.resize(2, 0);
  return {n[0], n[1]};
}

std::optional<platform::ui::Argb> ParseColor(std::string_view value) {
  if (value.starts_with('#')) {
    value.remove_prefix(1);
  } else if (value.starts_with("0x") || value.starts_with("0X")) {
    value.remove_prefix(2);
  }
  if (value.size() != 8 && value.size() != 6) return std::nullopt;
  uint32_t color = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), color, 16);
  // The whole text must be hexadecimal digits; stopping early at a stray character rejects the
  // colour.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  // Six digits carry no alpha, so they become opaque: "#112233" gives 0xff112233.
  if (value.size() == 6) color |= 0xff000000u;
  return color;
}

bool ParseBool(std::string_view value) { return value == "true" || value == "1"; }

int ParseInt(std::string_view value, int fallback) {
  int n = fallback;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Trailing text is ignored, so "12px" gives 12; a leading blank or an overflow gives the
  // fallback.
  return ec == std::errc() ? n : fallback;
}

std::string ParseImageName(std::string_view value) {
  size_t file = value.find("file='");
  if (file == std::string_view::npos) return std::string(value);
  size_t start = file + 6;
  size_t end = value.find('\'', start);
  // Without a closing quote, the name runs to the end of the text.
  return std::string(value.substr(start, end == std::string_view::npos ? end : end - start));
}

unsigned ParseAlign(std::string_view value) {
  using namespace platform::ui;
  unsigned horizontal = kAlignLeft;
  unsigned vertical = kAlignVCenter;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find_first_of(" ,", start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view word = value.substr(start, end - start);
    // "center" sets only the horizontal part. The last word of each direction wins, and unknown or
    // empty words change nothing.
    if (word == "center") horizontal = kAlignCenter;
    if (word == "right") horizontal = kAlignRight;
    if (word == "left") horizontal = kAlignLeft;
    if (word == "top") vertical = kAlignTop;
    if (word == "vcenter") vertical = kAlignVCenter;
    if (word == "bottom") vertical = kAlignBottom;
    start = end + 1;
  }
  return horizontal | vertical;
}

}  // namespace ui_kit
