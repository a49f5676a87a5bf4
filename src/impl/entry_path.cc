/*
 * Judges archive entry names and symbolic link targets by their text alone, without looking at the
 * disk. Both checks cut their input with the same splitter, so they agree on what a part is, and
 * both skip empty and "." parts.
 */
#include "impl/entry_path.h"

#include <vector>

namespace impl {
namespace {

// Yields one part more than there are separators: "a//b" gives "a", "" and "b", and empty text
// gives one empty part.
std::vector<std::string> SplitParts(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

bool HasForbiddenCharacter(std::string_view part) {
  for (char c : part) {
    if (c == ':' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> SafeEntryPath(std::string_view entry_name) {
  if (entry_name.empty() || entry_name[0] == '/' || entry_name[0] == '\\') return std::nullopt;
  std::string path;
  for (const std::string& part : SplitParts(entry_name)) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || HasForbiddenCharacter(part)) return std::nullopt;
    if (!path.empty()) path += '/';
    path += part;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

bool SymlinkStaysInside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
  // Folders above the link: its own path has one part per folder plus its name.
  size_t depth = SplitParts(link_path).size() - 1;
  bool climbing = true;
  for (const std::string& part : SplitParts(target)) {
    if (part.empty() || part == ".") continue;
    if (HasForbiddenCharacter(part)) return false;
    if (part == "..") {
      // For the link "a/b/l" depth starts at 2: "../../x" passes, "../../../x" fails at the third
      // "..", and "x/../y" fails because "x" ended the climb.
      if (!climbing || depth == 0) return false;
      --depth;
    } else {
      climbing = false;
    }
  }
  return true;
}

}  // namespace impl
