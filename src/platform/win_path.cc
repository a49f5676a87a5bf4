#include "platform/win_path.h"

#include <algorithm>

namespace platform {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

// "\\?\" or "\\.\" (with either separator): the long-path and device prefixes.
bool HasPrefix(std::string_view path, char mark) {
  return path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && path[2] == mark && IsSep(path[3]);
}

// Drops a long-path or device prefix in front of a drive letter: "\\?\C:\x" and "\\.\C:\x" name
// the file "C:\x" does.
std::string_view StripDrivePrefix(std::string_view path) {
  if ((HasPrefix(path, '?') || HasPrefix(path, '.')) && HasDrive(path.substr(4))) {
    path.remove_prefix(4);
  }
  return path;
}

std::vector<std::string> SplitComponents(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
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

// An absolute path taken apart: the root that ".." cannot climb above (C:\ of a drive path,
// \\server\share of a UNC path, \\.\pipe of a device) and the text after it.
struct Rooted {
  std::string root;
  std::string_view rest;
  bool literal = false;  // "\\?\": names are taken as written (no dots or spaces stripped)
};

// The root of a UNC-like path whose server starts at `start`: the prefix, server, a backslash and
// the share.
Rooted UncRoot(std::string_view path, size_t start, std::string prefix) {
  Rooted r;
  r.root = std::move(prefix);
  size_t pos = start;
  for (int part = 0; part < 2 && pos < path.size(); ++part) {
    size_t end = pos;
    while (end < path.size() && !IsSep(path[end])) ++end;
    if (part == 1) r.root += '\\';
    r.root += path.substr(pos, end - pos);
    pos = end < path.size() ? end + 1 : end;
  }
  r.rest = path.substr(pos);
  return r;
}

// The root and rest of a path that is absolute by itself; nothing for a relative one.
std::optional<Rooted> SplitRoot(std::string_view path) {
  bool long_prefix = HasPrefix(path, '?');
  if (long_prefix || HasPrefix(path, '.')) {
    std::string_view after = path.substr(4);
    if (HasDrive(after) && (after.size() == 2 || IsSep(after[2]))) {
      // "\\?\C:\x" is the path "C:\x" is; GetFullPathNameW keeps "\\.\" (and "\\.\C:" alone
      // names the volume, not its root folder).
      std::string root = long_prefix ? "" : "\\\\.\\";
      root += after.substr(0, 2);
      if (long_prefix || after.size() > 2) root += '\\';
      return Rooted{root, after.substr(std::min<size_t>(3, after.size())), long_prefix};
    }
    if (after.size() >= 3 && (after[0] == 'U' || after[0] == 'u') &&
        (after[1] == 'N' || after[1] == 'n') && (after[2] == 'C' || after[2] == 'c') &&
        (after.size() == 3 || IsSep(after[3]))) {
      Rooted r = UncRoot(path, std::min<size_t>(8, path.size()), "\\\\");
      r.literal = long_prefix;
      return r;
    }
    // Another device (\\.\pipe\name, \\?\Volume{...}\x): its name is the root.
    size_t end = 4;
    while (end < path.size() && !IsSep(path[end])) ++end;
    std::string root = long_prefix ? "\\\\?\\" : "\\\\.\\";
    return Rooted{root + std::string(path.substr(4, end - 4)), path.substr(end), long_prefix};
  }
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) return UncRoot(path, 2, "\\\\");
  if (HasDrive(path) && path.size() >= 3 && IsSep(path[2])) {
    return Rooted{std::string(path.substr(0, 2)) + "\\", path.substr(3), false};
  }
  return std::nullopt;
}

// The root of an absolute current folder: C:\ of C:\a, \\s\sh of \\s\sh\a.
std::string RootOf(std::string_view absolute) {
  auto r = SplitRoot(absolute);
  return r ? r->root : std::string();
}

// Windows' clean-up of the components: "." goes, ".." removes the one before (never the root),
// an inner name loses one trailing dot and the last name all its trailing dots and spaces.
std::string Normalize(const Rooted& rooted) {
  std::vector<std::string> parts = SplitComponents(rooted.rest);
  bool trailing = !rooted.rest.empty() && IsSep(rooted.rest.back());
  std::vector<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i];
    bool last = i + 1 == parts.size() && !trailing;
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    if (!rooted.literal) {
      if (!last && part.back() == '.') {
        part.pop_back();
      } else if (last) {
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        if (part.empty()) trailing = true;  // C:\a\... is C:\a\ (with its backslash)
      }
    }
    if (!part.empty()) kept.push_back(std::move(part));
  }
  std::string out = rooted.root;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 || out.back() != '\\') out += '\\';
    out += kept[i];
  }
  if (trailing && !kept.empty()) out += '\\';
  return out;
}

}  // namespace

std::optional<char> DriveLetter(std::string_view path) {
  path = StripDrivePrefix(path);
  if (HasDrive(path)) return static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
  return std::nullopt;
}

bool IsAbsolutePath(std::string_view path) { return SplitRoot(path).has_value(); }

bool IsUncPath(std::string_view path) {
  auto rooted = SplitRoot(path);
  return rooted && rooted->root.size() > 2 && rooted->root[2] != '?' && rooted->root[2] != '.' &&
         !HasDrive(rooted->root);
}

std::string JoinPath(std::string_view left, std::string_view right) {
  if (right.empty()) return std::string(left);
  if (IsAbsolutePath(right) || left.empty()) return std::string(right);
  if (IsSep(right[0])) {
    auto drive = DriveLetter(left);
    return drive ? std::string(StripDrivePrefix(left).substr(0, 2)) + std::string(right)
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
  std::string_view stripped = StripDrivePrefix(path);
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
  if (auto rooted = SplitRoot(path)) return Normalize(*rooted);
  std::string combined;
  if (HasDrive(path)) {
    // "C:x": against the current folder when that is on C:, else against C:'s root (the machine
    // keeps no current folder per drive).
    bool same_drive = DriveLetter(current_dir) == DriveLetter(path);
    std::string base =
        same_drive ? std::string(current_dir) : std::string(path.substr(0, 2)) + "\\";
    combined = JoinPath(base, path.substr(2));
  } else if (!path.empty() && IsSep(path[0])) {
    combined = RootOf(current_dir) + "\\" + std::string(path.substr(1));
  } else {
    combined = JoinPath(current_dir, path);
  }
  auto rooted = SplitRoot(combined);
  if (!rooted) {  // no absolute current folder to resolve against
    for (char& c : combined) c = IsSep(c) ? '\\' : c;
    return combined;
  }
  return Normalize(*rooted);
}

std::vector<std::string> PathComponents(std::string_view absolute_path) {
  absolute_path = StripDrivePrefix(absolute_path);
  if (HasDrive(absolute_path)) absolute_path.remove_prefix(2);
  return SplitComponents(absolute_path);
}

}  // namespace platform
