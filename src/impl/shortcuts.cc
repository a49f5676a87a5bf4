/*
 * Builds shell link files for the launcher and for toasts. CreateShortcut fills a ShellLinkInfo
 * and hands it to a place function, which finds the folder and goes through PlaceLink to
 * SaveShellLink; there LinkDataFor gathers the target's details, which are serialized and written.
 * EnsureAppIdShortcut shares LinkDataFor but bypasses the place functions. The target should exist
 * before either path runs, as its attributes, creation time and size are read from disk into the
 * link.
 */
#include "impl/shortcuts.h"

#include <map>
#include <vector>

#include "impl/registration.h"
#include "impl/shell_link_format.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"
#include "state/utilities.h"

namespace impl {
namespace {

uint32_t DriveTypeCode(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::kRemovable:
      return 2;
    case platform::DriveType::kRemote:
      return 4;
    case platform::DriveType::kCdRom:
      return 5;
    case platform::DriveType::kFixed:
      break;
  }
  return 3;
}

// The target as seen from the link's folder ("..\..\Program Files\x.exe"), as the shell keeps it
// for a link whose volume letter changed; empty across drives.
std::string RelativePath(const std::string& link_file, const std::string& target) {
  auto link_drive = platform::DriveLetter(link_file), target_drive = platform::DriveLetter(target);
  // A target without a drive letter compares unequal and ends here too.
  if (!link_drive || link_drive != target_drive) return "";
  std::vector<std::string> from = platform::PathComponents(platform::ParentPath(link_file));
  std::vector<std::string> to = platform::PathComponents(target);
  size_t common = 0;
  // Stopping one short of the target's end keeps its file name out of the shared part, so there is
  // always a name to append.
  while (common < from.size() && common + 1 < to.size() &&
         platform::EqualsNoCase(from[common], to[common])) {
    ++common;
  }
  // From a link in C:\Users\A\Desktop to C:\Apps\x.exe the result is ..\..\..\Apps\x.exe; a target
  // beside the link gives .\x.exe.
  std::string relative = common == from.size() ? "." : "";
  for (size_t i = common; i < from.size(); ++i) relative += relative.empty() ? ".." : "\\..";
  for (size_t i = common; i < to.size(); ++i) relative += "\\" + to[i];
  return relative;
}

ShellLinkData LinkDataFor(const ShellLinkInfo& info) {
  ShellLinkData data;
  data.target_path = info.target_path;
  data.description = info.description;
  data.arguments = info.arguments;
  data.icon_location = info.icon_path;
  data.relative_path = RelativePath(info.link_file_path, info.target_path);
  if (auto attributes = platform::GetFileAttributes(info.target_path)) {
    data.file_attributes = *attributes;
  }
  data.creation_time = platform::CreationTime(info.target_path).value_or(0);
  // An unknown size becomes 0, and 5 GiB is stored as its low 32 bits, 1 GiB.
  data.file_size = static_cast<uint32_t>(platform::FileSize(info.target_path).value_or(0));
  // A path without a drive letter, or a drive that is not found, keeps the default type, fixed.
  if (auto letter = platform::DriveLetter(info.target_path)) {
    if (const platform::DriveInfo* drive = platform::Machine().FindDrive(*letter)) {
      data.drive_type = DriveTypeCode(drive->type);
    }
  }
  return data;
}

// Joins the folder and the link name, then clears the way for a new link.
bool PlaceLink(const std::string& folder, ShellLinkInfo& info, bool keep_existing) {
  if (folder.empty()) return false;
  // The field comes in as a bare file name and leaves as the full path, so the same info must not
  // be placed twice.
  info.link_file_path = platform::JoinPath(folder, info.link_file_path);
  if (platform::PathExists(info.link_file_path)) {
    if (keep_existing) return true;
    platform::DeleteFile(info.link_file_path);
  }
  return SaveShellLink(info);
}

}  // namespace

bool SaveShellLink(const ShellLinkInfo& info) {
  if (info.target_path.empty() || info.link_file_path.empty()) return false;
  auto bytes = SerializeShellLink(LinkDataFor(info));
  return bytes && platform::WriteWholeFile(info.link_file_path, *bytes);
}

bool EnsureAppIdShortcut(const std::string& link_file_path, const std::string& target_path,
                         const std::string& app_id) {
  ShellLinkInfo info;
  info.target_path = target_path;
  info.link_file_path = link_file_path;
  ShellLinkData data = LinkDataFor(info);
  data.app_user_model_id = app_id;
  std::optional<std::string> bytes = SerializeShellLink(data);
  if (!bytes) return false;
  // The whole file is compared, so a changed size, attribute or creation time of the target also
  // causes a rewrite, while an identical link is left untouched.
  if (platform::ReadWholeFile(link_file_path) == bytes) return true;
  return state::EnsureFolder(platform::ParentPath(link_file_path)) &&
         platform::WriteWholeFile(link_file_path, *bytes);
}

bool CreateDesktopLink(ShellLinkInfo& info, bool keep_existing) {
  std::string desktop = platform::KnownFolderPath(platform::KnownFolder::kDesktop);
  if (!desktop.empty() && !state::EnsureFolder(desktop)) return false;
  return PlaceLink(desktop, info, keep_existing);
}

bool CreateStartMenuLink(ShellLinkInfo& info, bool keep_existing) {
  return PlaceLink(platform::KnownFolderPath(platform::KnownFolder::kCommonPrograms), info,
                   keep_existing);
}

std::string ShortcutDisplayName() {
  static const std::map<int32_t, std::string> kNames = {{4, "Corvane：小游戏盒子"}};
  auto found = kNames.find(state::ProductPaths::Get().StoredClientType());
  return found != kNames.end() ? found->second : kDisplayName;
}

std::string ShortcutArguments(int place_number) {
  return state::BuildCommandLine(
      {{"from", std::to_string(place_number)}, {"launch-proc-name", "ZenvoraStore.exe"}});
}

// The number picks only the link's name and its "from" argument; the folder comes from `place`, so
// callers must pass a matching pair, such as 2 with CreateDesktopLink.
bool CreateShortcut(const LinkPlace& place, int place_number) {
  ShellLinkInfo info;
  info.target_path = LauncherPath();
  info.arguments = ShortcutArguments(place_number);
  info.link_file_path = std::string(kDisplayName) + ".lnk";
  if (place_number == kLinkPlaceDesktop) {
    std::string name = ShortcutDisplayName();
    info.link_file_path = name + ".lnk";
    // Written before the link is made and with its result ignored, so the name can be stored even
    // when saving the link then fails.
    state::WriteRegString(platform::RegRoot::kCurrentUser,
                          state::ProductPaths::Get().EnvValuesKey(), "LastLnk", name);
  }
  return place(info, /*keep_existing=*/false);
}

}  // namespace impl
