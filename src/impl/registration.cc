/*
 * Writes the product's registry values and derives the program paths that some of them hold.
 * SetPreRegistry comes first, because the path helpers build on the registered install path;
 * SetPostRegistry follows with the component list, and RegisterProduct then ties the uninstaller
 * and launcher to Windows. The two Set steps report failure through config.error_code, while
 * RegisterProduct and WriteAutoStartSwitches drop their results. The marks are independent
 * per-user flags.
 */
#include "impl/registration.h"

#include <fmt/format.h>

#include <algorithm>

#include "global_config/install_error.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace impl {
namespace {

using platform::RegRoot;

const std::string& ProductKey() { return state::ProductPaths::Get().ProductKey(); }

bool WriteHklmString(std::string_view key, std::string_view name, std::string_view text) {
  return state::WriteRegString(RegRoot::kLocalMachine, key, name, text);
}

// Without both a box (type 2) and an image (type 3) the product runs as the lighter client.
uint64_t ClientTypeOfList(const std::vector<int>& types) {
  bool has_box = std::find(types.begin(), types.end(), state::kComponentBox) != types.end();
  bool has_image = std::find(types.begin(), types.end(), state::kComponentImage) != types.end();
  // Zero needs both kinds: {2, 3} gives 0, while {2} or an empty list gives 1.
  return has_box && has_image ? 0 : 1;
}

}  // namespace

bool SetPreRegistry(param::GlobalConfig& config) {
  // The && stops at the first failure, so the data directory is not written when the install path
  // could not be.
  bool ok = WriteHklmString(ProductKey(), "InstallPath", config.install_directory) &&
            WriteHklmString(ProductKey(), "ZenvoraData", config.data_directory);
  if (!ok) config.error_code = param::kErrorRegistryFailed;
  return ok;
}

bool SetPostRegistry(param::GlobalConfig& config, const std::vector<int>& component_types,
                     std::string_view experiment_id) {
  // Absent and -1 both mean undecided, so the type is derived from the components; with any other
  // value this step leaves the stored type alone.
  if (config.client_type.value_or(-1) == -1) {
    state::ProductPaths::Get().WriteClientType(
        static_cast<int64_t>(ClientTypeOfList(component_types)));
  }
  WriteHklmString(ProductKey(), "ExperimentId", experiment_id);
  if (!WriteHklmString(ProductKey(), "Version", config.zenvora_main_version.value_or(""))) {
    config.error_code = param::kErrorRegistryFailed;
    return false;
  }
  return true;
}

bool WriteUninstallEntry(std::string_view key_name, std::string_view uninstall_string,
                         std::string_view icon_path, std::string_view display_name,
                         std::string_view display_version, std::string_view publisher) {
  std::string key =
      fmt::format("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", key_name);
  // Every value is tried even after one failed.
  bool ok = WriteHklmString(key, "DisplayIcon", icon_path);
  // The write stands left of && so that it runs even when ok is already false; swapped, one
  // failure would skip the rest.
  ok = WriteHklmString(key, "DisplayName", display_name) && ok;
  ok = WriteHklmString(key, "DisplayVersion", display_version) && ok;
  ok = WriteHklmString(key, "Publisher", publisher) && ok;
  ok = WriteHklmString(key, "UninstallString", uninstall_string) && ok;
  return ok;
}

bool RegisterUrlProtocol(std::string_view protocol, std::string_view description,
                         std::string_view program_path) {
  std::string key(protocol);
  auto write = [](const std::string& k, std::string_view name, std::string_view text) {
    return state::WriteRegString(RegRoot::kClassesRoot, k, name, text);
  };
  // An empty value name is the key's default value. Windows treats a class key as a URL scheme
  // only when it has a value named "URL Protocol".
  bool ok = write(key, "", description);
  ok = write(key, "URL Protocol", program_path) && ok;
  ok = write(key + "\\DefaultIcon", "", fmt::format("{},1", program_path)) && ok;
  ok = write(key + "\\shell", "", "") && ok;
  ok = write(key + "\\shell\\open", "", "") && ok;
  // The quotes keep a path or URL with spaces in one argument: C:\My Apps\x.exe becomes "C:\My
  // Apps\x.exe" "%1".
  ok = write(key + "\\shell\\open\\command", "", fmt::format("\"{}\" \"%1\"", program_path)) && ok;
  return ok;
}

std::string ApplicationFolder() {
  return state::ProductPaths::Get().InstallSubfolder(state::kComponentZenvora);
}
std::string UninstallerPath() { return platform::JoinPath(ApplicationFolder(), "Uninstall.exe"); }
std::string LauncherPath() {
  return platform::JoinPath(ApplicationFolder(), "ZenvoraLauncher.exe");
}

// Needs the install path registered beforehand, since both program paths derive from it. The
// uninstaller also serves as the entry's icon.
void RegisterProduct(const param::GlobalConfig& config) {
  std::string uninstaller = UninstallerPath();
  WriteUninstallEntry(kProtocolName, uninstaller, uninstaller, kDisplayName,
                      config.zenvora_main_version.value_or(""), kPublisher);
  RegisterUrlProtocol(kProtocolName, kProtocolDescription, LauncherPath());
}

void WriteAutoStartSwitches(const param::GlobalConfig& config) {
  // Absent means on, and any non-zero number is stored as 1: 5 gives 1, 0 gives 0.
  uint64_t value = config.auto_start_market.value_or(1) != 0 ? 1 : 0;
  const std::string key = state::ProductPaths::Get().StoreSettingsKey();
  state::WriteRegQword(RegRoot::kLocalMachine, key, "ZenvoraAutoStartSwitch", value);
  state::WriteRegQword(RegRoot::kLocalMachine, key, "AppStoreAutoStartSwitch", value);
}

bool IsMarked(std::string_view name) {
  auto value =
      state::ReadRegQword(RegRoot::kCurrentUser, state::ProductPaths::Get().MarkKey(), name);
  // A missing value and a stored 0 both count as unmarked.
  return value && *value != 0;
}

bool SetMark(std::string_view name) {
  return state::WriteRegQword(RegRoot::kCurrentUser, state::ProductPaths::Get().MarkKey(), name, 1);
}

}  // namespace impl
