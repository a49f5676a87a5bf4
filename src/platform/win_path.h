// Windows path texts: joining, splitting and the absolute form. Pure text functions; nothing here
// touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The upper-case drive letter of "C:..." (after an optional "\\?\" prefix), else nothing.
std::optional<char> DriveLetter(std::string_view path);
// "C:\x" and "\\?\C:\x" are absolute; "x", "\x" and "C:x" are not.
bool IsAbsolutePath(std::string_view path);
// Joins like std::filesystem on Windows: an absolute right side replaces the left; a right side
// starting with a backslash keeps only the left's drive; an empty right side gives the left.
std::string JoinPath(std::string_view left, std::string_view right);
template <typename... Rest>
std::string JoinPath(std::string_view left, std::string_view right, Rest&&... rest) {
  return JoinPath(JoinPath(left, right), std::forward<Rest>(rest)...);
}
// The folder part: "C:\a\b" -> "C:\a", "C:\a" -> "C:\", "C:\" -> "C:\", "name" -> "".
std::string ParentPath(std::string_view path);
// The part after the last separator ("\" or "/").
std::string FileName(std::string_view path);
// The absolute form as GetFullPathNameW gives it: "/" becomes "\", a relative path is resolved
// against `current_dir`, "." and ".." are resolved, repeated separators collapse, "\\?\" is dropped.
std::string FullPath(std::string_view path, std::string_view current_dir);
// Components of an absolute path after the drive: "C:\a\b" -> {"a", "b"}.
std::vector<std::string> PathComponents(std::string_view absolute_path);

}  // namespace platform
