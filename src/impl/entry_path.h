// Which archive entries may be unpacked: the rules that keep an archive from writing outside the
// folder it is unpacked into. Pure text functions, shared by the extractor and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace impl {

// The entry name as a relative path below the unpack folder, '/'-separated, without "." parts and
// trailing separators; nothing for a name that is empty, absolute ("/x", "\x", "C:x", "\\server"),
// holds a ".." part, a colon or a control character. Both '/' and '\' separate parts, as they do
// for Windows.
std::optional<std::string> SafeEntryPath(std::string_view entry_name);

// Whether a symbolic link at `link_path` (a SafeEntryPath result) with the link text `target`
// stays inside the unpack folder: the target must be relative, may climb with leading ".." parts
// no higher than the link's own folder, and may hold no ".." after its first ordinary part (where
// a link met on the way could make the climb start elsewhere).
bool SymlinkStaysInside(std::string_view link_path, std::string_view target);

}  // namespace impl
