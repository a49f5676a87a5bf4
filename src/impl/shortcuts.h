// The product's shortcuts: the launcher on the user's desktop and in the all-users Start menu,
// written as shell link files. The front end creates them after the job (not the job itself).
#pragma once

#include <functional>
#include <string>

namespace impl {

struct ShellLinkInfo {
  std::string target_path;
  std::string link_file_path;
  std::string arguments;
  std::string description;
  std::string icon_path;
};

inline constexpr int kLinkPlaceDesktop = 2;
inline constexpr int kLinkPlaceStartMenu = 4;

// Writes the link file: target, description, arguments when given, icon (index 0) when given.
bool SaveShellLink(const ShellLinkInfo& info);

// The toast's shortcut: `link_file_path` pointing at `target_path` and carrying `app_id`, made
// (with its folder) or rewritten when it is missing or differs. False when it cannot be made.
bool EnsureAppIdShortcut(const std::string& link_file_path, const std::string& target_path,
                         const std::string& app_id);

// A place function: finds its folder, sets info.link_file_path to the folder joined with the link
// file name it was given, replaces an existing link unless `keep_existing` asks to keep it, then
// saves the link.
using LinkPlace = std::function<bool(ShellLinkInfo& info, bool keep_existing)>;
bool CreateDesktopLink(ShellLinkInfo& info, bool keep_existing);
bool CreateStartMenuLink(ShellLinkInfo& info, bool keep_existing);

// The desktop link's name: by the stored client type ({4: "Corvane：小游戏盒子"}), else
// "LumacorCorvane".
std::string ShortcutDisplayName();
// The launcher's parameter text for a place: --from "<place>" --launch-proc-name
// "ZenvoraStore.exe".
std::string ShortcutArguments(int place_number);

// Builds the launcher's link for place 2 (desktop, named after ShortcutDisplayName, which is kept
// as "LastLnk" under HKCU ...\Env\Values) or 4 (Start menu, "LumacorCorvane.lnk") and hands it to
// the place function, replacing an existing link.
bool CreateShortcut(const LinkPlace& place, int place_number);

}  // namespace impl
