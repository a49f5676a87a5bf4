/*
 * Finds the places where the product may have left logs and copies their files flat into one
 * folder. DiagnosisLogGroups works out prefixes and sources without asking whether the sources
 * exist; CollectLogGroup then takes one group, checks its source in the parent folder's listing,
 * and walks the folder or takes the single file. Both ways end in CopyOne, which leaves the bytes
 * to CopyFileTail. The collection folder is the only memory between calls, so when two files claim
 * one name, the order of collection decides which is kept.
 */
#include "feedback/log_groups.h"

#include <regex>
#include <vector>

#include "log/logger.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/win_path.h"
#include "state/product_paths.h"

namespace feedback {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The folder's entries, links included (callers skip them); nothing for a missing folder.
std::vector<platform::FolderEntry> Entries(const std::string& folder) {
  return platform::ListFolder(folder).value_or(std::vector<platform::FolderEntry>{});
}

// Flattening can give two files one name: a\run.log and b\run.log under "[zivi]" both become
// "[zivi]run.log", and the first one met stays. The copy's result is dropped, so a file that
// cannot be read does not stop the others.
void CopyOne(const std::string& from, const std::string& new_name, const std::string& collection) {
  std::string to = platform::JoinPath(collection, new_name);
  if (platform::PathExists(to)) return;
  CopyFileTail(from, to, kMaxCopiedFileBytes);
}

void CollectFolder(const std::string& folder, const std::string& prefix,
                   const std::string& collection) {
  for (const platform::FolderEntry& entry : Entries(folder)) {
    // Tested before the directory flag, so a link to a folder is never entered; one that points
    // back up the tree would otherwise recurse without end.
    if (entry.is_link) continue;
    std::string path = platform::JoinPath(folder, entry.name);
    if (entry.is_directory) {
      CollectFolder(path, prefix, collection);
    } else if (IsLogFileName(entry.name)) {
      CopyOne(path, prefix + entry.name, collection);
    }
  }
}

// Every folder at any depth under `root` (links left out), parents before their children.
void FoldersBelow(const std::string& root, std::vector<std::pair<std::string, std::string>>* out) {
  for (const platform::FolderEntry& entry : Entries(root)) {
    if (entry.is_link || !entry.is_directory) continue;
    std::string path = platform::JoinPath(root, entry.name);
    // Only the folder's own name is kept beside the path, so Component\a\b later gives the prefix
    // "[setup-b]", and equal names at different depths share one prefix.
    out->emplace_back(entry.name, path);
    FoldersBelow(path, out);
  }
}

}  // namespace

bool IsLogFileName(std::string_view name) {
  return EndsWith(name, ".log") || EndsWith(name, ".xlog") || StartsWith(name, "logcatd") ||
         StartsWith(name, "tombstone");
}

std::vector<LogGroup> DiagnosisLogGroups() {
  const state::ProductPaths& paths = state::ProductPaths::Get();
  std::vector<LogGroup> groups;

  std::vector<std::pair<std::string, std::string>> setup_folders;
  FoldersBelow(platform::JoinPath(paths.DataPath(), "Component"), &setup_folders);
  for (const auto& [name, path] : setup_folders) {
    groups.push_back({"[setup-" + name + "]", platform::JoinPath(path, "logs")});
  }

  static const std::regex kVersion(R"(\d+(\.\d+){3})");
  for (const platform::FolderEntry& entry :
       Entries(paths.InstallSubfolder(state::kComponentZenvora))) {
    if (entry.is_link || !entry.is_directory || !std::regex_match(entry.name, kVersion)) continue;
    groups.push_back(
        {"[zenvora-" + entry.name + "]",
         platform::JoinPath(paths.InstallSubfolder(state::kComponentZenvora), entry.name, "logs")});
  }

  groups.push_back(
      {"[zivi]", platform::JoinPath(paths.ComponentFolder(state::kComponentBox), "logs")});
  groups.push_back(
      {"[image]", platform::JoinPath(paths.ComponentFolder(state::kComponentImage), "logs")});
  groups.push_back({"[android]", platform::JoinPath(paths.DataAppFolder(), "logs")});

  std::string temp = logging::ProductTempFolder();
  const std::pair<const char*, const char*> temp_files[] = {
      {"[temp-uninstall]", "uninstall.log"},     {"[temp-launcher]", "launcher.log"},
      {"[temp-install]", "zenvora_install.log"}, {"[temp-dxdiag]", "ZenvoraStore_dxdiag.log"},
      {"[temp-PC_CRV_SDK]", "PC_CRV_SDK.log"},   {"[temp-vfs]", "ZenvoraVfs.exe.log"},
  };
  for (const auto& [prefix, name] : temp_files) {
    // The false marks a single file, which is copied by its exact name without asking
    // IsLogFileName.
    groups.push_back({prefix, platform::JoinPath(temp, name), false});
  }

  std::string system_temp = platform::TempPath();
  groups.push_back({"[render]", platform::JoinPath(system_temp, "AndroidEmulator")});
  groups.push_back({"[pmpf]", platform::JoinPath(paths.DataPath(), "pmpf_data", "log")});
  groups.push_back({"[cloud_sdk]", platform::JoinPath(system_temp, "doro_cgsdk")});
  return groups;
}

void CollectLogGroup(const LogGroup& group, const std::string& collection_folder) {
  // The source itself is looked up in its folder's listing, which tells a link from the real
  // thing: a "logs" folder that is a link to elsewhere is not followed either.
  std::string name = platform::FileName(group.source);
  for (const platform::FolderEntry& entry : Entries(platform::ParentPath(group.source))) {
    if (!platform::NamesEqual(entry.name, name)) continue;
    // An entry of the wrong kind, such as a folder named "launcher.log", ends the group with
    // nothing copied.
    if (entry.is_link || entry.is_directory != group.folder) return;
    if (group.folder) {
      CollectFolder(group.source, group.prefix, collection_folder);
    } else {
      CopyOne(group.source, group.prefix + name, collection_folder);
    }
    return;
  }
}

bool CopyFileTail(const std::string& from, const std::string& to, uint64_t max_bytes) {
  platform::File in = platform::File::Open(from, platform::File::Access::kRead,
                                           platform::File::Disposition::kOpenExisting);
  if (!in.IsOpen()) return false;
  std::optional<uint64_t> size = in.Size();
  if (!size) return false;
  // With a limit of 50 MiB, a 60 MiB file is read from offset 10 MiB and a 3 MiB file from 0.
  uint64_t offset = *size > max_bytes ? *size - max_bytes : 0;
  // Created only once the source is open and its size known, so an unreadable source leaves no
  // empty copy behind.
  platform::File out = platform::File::Open(to, platform::File::Access::kWrite,
                                            platform::File::Disposition::kCreateNew);
  if (!out.IsOpen()) return false;
  std::vector<char> buffer(1 << 20);
  // Fixed by the size read at the start, so a log that is still growing cannot stretch the copy
  // past the limit. An empty file skips the loop and gives an empty copy.
  uint64_t left = *size - offset;
  while (left > 0) {
    std::optional<size_t> got = in.ReadAt(
        offset, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
    if (!got || *got == 0) break;  // the file shrank meanwhile: what was read stays
    if (!out.Write(buffer.data(), *got)) {
      out.Close();
      // Removes the partial copy, which would otherwise hold the name; it is closed first so that
      // the open handle does not block the deletion.
      platform::DeleteFile(to);
      return false;
    }
    offset += *got;
    left -= *got;
  }
  return true;
}

}  // namespace feedback
