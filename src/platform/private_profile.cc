/*
 * Finds and replaces keys in ini text held in memory, and rewrites an open file with the outcome.
 * The text is cut into lines that remember their byte offsets; lookup returns the value of the
 * first matching line, while the edit splices one new line between untouched stretches of the
 * original. Both use the same section and key tests, so a key that was written is found again by
 * the same names. The file form reads everything, edits the text, then writes it back from offset
 * 0.
 */
#include "platform/private_profile.h"

#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

// The result is a view into the argument, so it lives no longer than that text; a blank text gives
// an empty view.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

struct Line {
  std::string_view text;  // without its line end
  size_t begin = 0;       // offset of the line in the file
  size_t end = 0;         // offset after its line end
};

// Lines cover the text without gaps: each begins where the one before ended. "a\r\nb" gives "a" at
// 0 to 3 and "b" at 3 to 4, the last one without a line end.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, stop - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, pos, nl == std::string_view::npos ? text.size() : nl + 1});
    pos = lines.back().end;
  }
  return lines;
}

// The section's name when the line opens one.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  // Whatever follows the first ']' is ignored, so "[ Main ] x" opens "Main"; without a ']' the
  // line counts as an ordinary one.
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

bool KeyMatches(std::string_view line, std::string_view key, std::string_view* value) {
  std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  // A line without '=' is a key with an empty value: eq is npos, so substr takes the whole line as
  // the name.
  size_t eq = trimmed.find('=');
  std::string_view name = Trim(trimmed.substr(0, eq));
  if (!NamesEqual(name, Trim(key))) return false;
  if (value)
    *value = eq == std::string_view::npos ? std::string_view() : Trim(trimmed.substr(eq + 1));
  return true;
}

std::string Unquote(std::string_view value) {
  // The size test keeps a lone quote character from being taken for a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key) {
  bool inside = false;
  for (const Line& line : SplitLines(text)) {
    if (auto name = SectionName(line.text)) {
      // Set anew at every section line, so a section that appears twice is searched in both
      // places.
      inside = NamesEqual(*name, Trim(section));
      continue;
    }
    std::string_view value;
    if (inside && KeyMatches(line.text, key, &value)) return Unquote(value);
  }
  return std::nullopt;
}

std::string ProfileWith(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::string entry = std::string(Trim(key)) + "=" + std::string(value) + "\r\n";
  std::vector<Line> lines = SplitLines(text);
  bool inside = false;
  // For "[a]\r\nx=1\r\n\r\n[b]\r\n" and a new key in a, this ends at 10, after x=1, so the entry
  // lands before the blank line that separates the sections.
  std::optional<size_t> insert_at;  // after the last non-blank line of the section
  for (const Line& line : lines) {
    if (auto name = SectionName(line.text)) {
      if (inside) break;
      inside = NamesEqual(*name, Trim(section));
      if (inside) insert_at = line.end;
      continue;
    }
    if (!inside) continue;
    if (KeyMatches(line.text, key, nullptr)) {
      return std::string(text.substr(0, line.begin)) + entry + std::string(text.substr(line.end));
    }
    if (!Trim(line.text).empty()) insert_at = line.end;
  }
  std::string out(text);
  if (insert_at) {
    std::string prefix(text.substr(0, *insert_at));
    // Happens when the section's last line ends the file without a line feed; the entry would
    // otherwise be glued to it.
    if (!prefix.empty() && prefix.back() != '\n') prefix += "\r\n";
    return prefix + entry + std::string(text.substr(*insert_at));
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += "[" + std::string(Trim(section)) + "]\r\n" + entry;
  return out;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, File& file) {
  std::string text;
  char buffer[4096];
  while (auto n = file.ReadAt(text.size(), buffer, sizeof buffer)) {
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  // Rewritten in place through the one handle, as Windows' writer does, without a flush to the
  // disk: a profile write stays cheap enough for every report.
  std::string data = ProfileWith(text, section, key, value);
  // The new text can be shorter than the old one, so SetSize cuts off the leftover tail, and only
  // once the write has succeeded.
  return file.WriteAt(0, data.data(), data.size()) && file.SetSize(data.size());
}

}  // namespace platform
