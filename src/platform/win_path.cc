#include "platform/win_path.h"

namespace platform {
namespace {

constexpr std::string_view kLongPrefix = "\\\\?\\";

bool IsSep(char c) { return c == '\\' || c == '/'; }

std::string_view StripLongPrefix(std::string_view path) {
  if (path.substr(0, kLongPrefix.size()) == kLongPrefix) path.remove_prefix(kLongPrefix.size());
  return path;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<char> DriveLetter(std::string_view path) {
  path = StripLongPrefix(path);
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    return static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
  }
  return std::nullopt;
}

bool IsAbsolutePath(std::string_view path) {
  path = StripLongPrefix(path);
  return DriveLetter(path) && path.size() >= 3 && IsSep(path[2]);
}

std::string JoinPath(std::string_view left, std::string_view right) {
  if (right.empty()) return std::string(left);
  if (IsAbsolutePath(right) || left.empty()) return std::string(right);
  if (IsSep(right[0])) {
    auto drive = DriveLetter(left);
    return drive ? std::string(StripLongPrefix(left).substr(0, 2)) + std::string(right)
                 : std::string(right);
  }
  std::string out(left);
  if (!IsSep(out.back())) out += '\\';
  out += right;
  return out;
}

std::string ParentPath(std::string_view path) {
  size_t pos = path.find_last_of("\\/");
  if (pos == std::string_view::npos) return "";
  std::string_view stripped = StripLongPrefix(path);
  // The root of a drive is its own parent.
  if (DriveLetter(stripped) && path.size() - stripped.size() + 2 >= pos) {
    return std::string(path.substr(0, path.size() - stripped.size() + 2)) + "\\";
  }
  while (pos > 0 && IsSep(path[pos - 1])) --pos;
  return std::string(path.substr(0, pos));
}

std::string FileName(std::string_view path) {
  size_t pos = path.find_last_of("\\/");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string FullPath(std::string_view path, std::string_view current_dir) {
  path = StripLongPrefix(path);
  std::string combined;
  if (IsAbsolutePath(path)) {
    combined = path;
  } else if (DriveLetter(path)) {  // "C:x": relative to the drive's root
    combined = std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2));
  } else {
    combined = JoinPath(StripLongPrefix(current_dir), path);
  }
  for (char& c : combined) {
    if (c == '/') c = '\\';
  }
  if (!DriveLetter(combined)) return combined;

  bool trailing = combined.size() > 3 && combined.back() == '\\';
  std::vector<std::string> parts = PathComponents(combined);
  std::vector<std::string> kept;
  for (auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = combined.substr(0, 2) + "\\";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\\';
    out += kept[i];
  }
  if (trailing && !kept.empty()) out += '\\';
  return out;
}

std::vector<std::string> PathComponents(std::string_view absolute_path) {
  absolute_path = StripLongPrefix(absolute_path);
  if (DriveLetter(absolute_path)) absolute_path.remove_prefix(2);
  std::vector<std::string> parts;
  std::string current;
  for (char c : absolute_path) {
    if (IsSep(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

}  // namespace platform
