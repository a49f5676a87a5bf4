// The install stage's registry writes: the product key before and after the components are
// installed, the uninstall entry, the "Zenvora" URL protocol, the autostart switches, and the
// per-user marks. Only "InstallPath", "ZenvoraData" and "Version" decide the job's outcome
// (error 4); the other writes are best effort.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "global_config/global_config.h"

namespace impl {

inline constexpr char kDisplayName[] = "LumacorCorvane";
inline constexpr char kPublisher[] = "Lumacor科技有限公司";
inline constexpr char kProtocolName[] = "Zenvora";
inline constexpr char kProtocolDescription[] = "Zenvora class";

// "InstallPath", then "ZenvoraData" (HKLM, product key); error 4 when either fails.
bool SetPreRegistry(param::GlobalConfig& config);

// "ClientType" (only when client_type is -1: 1 unless the list holds a type-2 and a type-3
// component), "ExperimentId", then "Version"; error 4 when "Version" fails.
bool SetPostRegistry(param::GlobalConfig& config, const std::vector<int>& component_types,
                     std::string_view experiment_id);

// The five values of HKLM ...\Uninstall\<key_name>; every write is tried.
bool WriteUninstallEntry(std::string_view key_name, std::string_view uninstall_string,
                         std::string_view icon_path, std::string_view display_name,
                         std::string_view display_version, std::string_view publisher);

// The six writes of a URL protocol under HKEY_CLASSES_ROOT whose open command passes the URL as
// the first argument of `program_path`; every write is tried.
bool RegisterUrlProtocol(std::string_view protocol, std::string_view description,
                         std::string_view program_path);

// The application folder (the registered install path's "Application") and its programs.
std::string ApplicationFolder();
std::string UninstallerPath();
std::string LauncherPath();

// The finishing step of the install stage: uninstall entry and URL protocol.
void RegisterProduct(const param::GlobalConfig& config);
// "ZenvoraAutoStartSwitch" and "AppStoreAutoStartSwitch" (HKLM, store settings key).
void WriteAutoStartSwitches(const param::GlobalConfig& config);

// A mark: a non-zero REG_QWORD under HKCU's product key "Mark".
inline constexpr char kDesktopLinkMark[] = "pccrv.sdk.desktop_link.mark";
inline constexpr char kSdkMark[] = "pccrv.sdk.mark";
bool IsMarked(std::string_view name);
bool SetMark(std::string_view name);

}  // namespace impl
