// Windows path texts: joining, splitting and the absolute form. Pure text functions; nothing here
// touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The upper-case drive letter of "C:..." (after an optional "\\?\" or "\\.\" prefix), else nothing.
std::optional<char> DriveLetter(std::string_view path);
// Absolute: "C:\x", "\\?\C:\x", "\\.\C:\x", UNC "\\server\share\x" and other device paths
// ("\\.\pipe\x"). Not absolute: "x", "\x" and "C:x".
bool IsAbsolutePath(std::string_view path);
// "\\server\share\x" and "\\?\UNC\server\share\x".
bool IsUncPath(std::string_view path);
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
// The absolute form as GetFullPathNameW gives it:
//   - "/" becomes "\", repeated separators collapse, "." and ".." are resolved;
//   - ".." never climbs above the root: "C:\" of a drive path, "\\server\share" of a UNC path;
//   - an inner name loses one trailing dot ("C:\a.\b" is "C:\a\b"), the last name all its trailing
//     dots and spaces ("C:\a\b. ." is "C:\a\b");
//   - "\\?\" before a drive letter is dropped ("\\?\C:\x" is "C:\x") and the names after it keep
//     their dots and spaces, as that prefix asks; "\\?\UNC\server\share" is the UNC path;
//   - "\\.\" before a drive letter stays ("\\.\C:\a\..\x" is "\\.\C:\x"; "\\.\C:" alone, the
//     volume, stays "\\.\C:");
//   - "\x" is on the current folder's root; "x" is below the current folder;
//   - "C:x" and "C:" are against the current folder when it is on C:, else against C:\ (the machine
//     keeps one current folder, not one per drive).
std::string FullPath(std::string_view path, std::string_view current_dir);
// Components of an absolute path after the drive: "C:\a\b" -> {"a", "b"}.
std::vector<std::string> PathComponents(std::string_view absolute_path);

}  // namespace platform
