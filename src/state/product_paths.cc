/*
 * Builds the registry key names and folder paths of one product. Init computes the fixed strings,
 * and the other methods append to them or read the registry on each call, so a changed InstallPath
 * or Version takes effect at the next call. Many of the folder getters also create the folder they
 * return, which makes calling them a change on disk.
 */
#include "state/product_paths.h"

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "state/registry_settings.h"
#include "state/utilities.h"

namespace state {
namespace {

// Indexed by ComponentIndex, so the order must match the enum. The third entry is blank because
// InstallSubfolder places that component under Program Files instead.
constexpr const char* kSubfolderNames[] = {"Data",          "Application", "",         "Image",
                                           "MinappRuntime", "QUGamer",     "XWApplet", "XPCLaunch"};
// Indexed by TempIndex; the blank first entry stands for the product's temporary folder itself.
constexpr const char* kTempEntries[] = {"",          "resources\\tips", "install-resources",
                                        "mode-maps", "cache",           "boot-animation",
                                        "caton",     "C:\\ZenvoraData"};

std::string OrFallback(std::string folder, const char* fallback) {
  return folder.empty() ? fallback : folder;
}

}  // namespace

ProductPaths& ProductPaths::Get() {
  static ProductPaths instance;
  return instance;
}

// Runs inside the first Get, so the strings are already filled when a caller never uses Init.
ProductPaths::ProductPaths() { Init("Zenvora"); }

// The order matters: the keys need product_name_, and default_install_folder_ needs
// program_files_. The accessors hand out references to these members without a lock, so a repeated
// Init must not overlap with readers.
void ProductPaths::Init(std::string_view product_name) {
  product_name_ = product_name;
  product_key_ = fmt::format("{}\\{}", "SOFTWARE", fmt::format("{}\\{}", "Lumacor", product_name_));
  box_key_ = fmt::format("{}\\{}", "SOFTWARE", "ZenvoraBox");
  program_files_ = OrFallback(platform::KnownFolderPath(platform::KnownFolder::kProgramFiles),
                              "C:\\Program Files");
  default_install_folder_ = platform::JoinPath(program_files_, "Lumacor", product_name_);
  std::string roaming =
      OrFallback(platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData),
                 "C:\\Program Files\\Appdata");
  app_data_folder_ = platform::JoinPath(roaming, "Lumacor", product_name_);
}

std::string ProductPaths::EnvKey() const { return product_key_ + "\\Env"; }
std::string ProductPaths::EnvValuesKey() const { return EnvKey() + "\\Values"; }
std::string ProductPaths::StoreSettingsKey() const {
  return product_key_ + "\\Settings\\ZenvoraStore";
}
std::string ProductPaths::CommonSettingsKey() const { return product_key_ + "\\Settings\\Common"; }
std::string ProductPaths::MarkKey() const { return product_key_ + "\\Mark"; }

std::string ProductPaths::ComponentKey(ComponentIndex index) const {
  switch (index) {
    case kComponentOther:
      return product_key_;
    case kComponentZenvora:
      return platform::JoinPath(product_key_, "Zenvora");
    case kComponentBox:
      return box_key_;
    case kComponentImage:
      return platform::JoinPath(product_key_, "Image");
    case kComponentMinappRuntime:
      return platform::JoinPath(product_key_, "MinappRuntime");
    case kComponentQuGamer:
      return platform::JoinPath(product_key_, "QuGamer");
    case kComponentXwApplet:
      return platform::JoinPath(product_key_, "XWApplet");
    default:
      // kComponentXpcLaunch ends here as well: it has a folder but no registry key.
      return "";
  }
}

std::string ProductPaths::InstallPath() const {
  std::string path =
      ReadRegString(RegRoot::kLocalMachine, product_key_, "InstallPath", default_install_folder_);
  // The result is ignored, so the path is returned even when the folder could not be created.
  EnsureFolder(path);
  return path;
}

std::string ProductPaths::DataPath() const {
  return ReadRegString(RegRoot::kLocalMachine, product_key_, "ZenvoraData", "C:\\ZenvoraData");
}

std::string ProductPaths::DataAppFolder() const {
  std::string folder = platform::JoinPath(DataPath(), "app");
  EnsureFolder(folder);
  return folder;
}

std::string ProductPaths::InstallSubfolder(ComponentIndex index) const {
  // The enum is a plain int underneath and can hold other values, so the range is checked before
  // it indexes the array.
  if (index < 0 || index > kComponentXpcLaunch) return "";
  std::string folder = index == kComponentBox
                           ? platform::JoinPath(program_files_, "ZenvoraBox")
                           : platform::JoinPath(InstallPath(), kSubfolderNames[index]);
  EnsureFolder(folder);
  return folder;
}

std::string ProductPaths::ComponentFolder(ComponentIndex type) const {
  if (type < 1 || type > kComponentXpcLaunch) return "";
  std::string folder = InstallSubfolder(type);
  if (type == kComponentZenvora || type == kComponentXwApplet) {
    return platform::JoinPath(folder, ComponentVersion(type));
  }
  return folder;
}

// Index 3 gives "Lumacor\Zenvora\mode-maps" below the system's temporary path, while index 7 gives
// "C:\ZenvoraData" and ignores that path.
std::string ProductPaths::TempFolder(TempIndex index) const {
  if (index < 0 || index > kTempZenvoraData) return "";
  std::string base = platform::JoinPath(platform::TempPath(), "Lumacor", product_name_);
  // An absolute entry replaces the base.
  std::string folder = platform::JoinPath(base, kTempEntries[index]);
  EnsureFolder(folder);
  return folder;
}

std::string ProductPaths::DbFolder() const {
  std::string folder = platform::JoinPath(app_data_folder_, "db");
  EnsureFolder(folder);
  return folder;
}

std::string ProductPaths::ComponentVersion(ComponentIndex type) const {
  return ReadRegString(RegRoot::kLocalMachine, ComponentKey(type), "Version", "1.0.0.0");
}

int32_t ProductPaths::StoredChannelId() const {
  auto value = ReadRegQword(RegRoot::kLocalMachine, product_key_, "ChannelId");
  return static_cast<int32_t>(value.value_or(2000));
}

int32_t ProductPaths::StoredClientType() const {
  auto value = ReadRegQword(RegRoot::kCurrentUser, product_key_, "ClientType");
  if (!value) value = ReadRegQword(RegRoot::kLocalMachine, product_key_, "ClientType");
  // WriteClientType stores -1 as 64 one-bits, which narrow back to -1 here, so a stored -1 and an
  // absent value look the same to callers.
  return value ? static_cast<int32_t>(*value) : -1;
}

bool ProductPaths::WriteClientType(int64_t client_type) const {
  uint64_t value = static_cast<uint64_t>(client_type);
  return WriteRegQword(RegRoot::kLocalMachine, product_key_, "ClientType", value) &&
         WriteRegQword(RegRoot::kCurrentUser, product_key_, "ClientType", value);
}

}  // namespace state
