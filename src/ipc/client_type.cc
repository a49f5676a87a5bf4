/*
 * Translates between client type numbers and channel names by scanning one table, so a row added
 * there serves both directions. Sender and receiver both derive their channel from this name, so
 * changing a string moves that type's channel.
 */
#include "ipc/client_type.h"

#include <utility>

namespace ipc {
namespace {

constexpr std::pair<int32_t, const char*> kNames[] = {
    {kAppStore, "AppStore"},
    {kEmulator, "Emulator"},
    {kService, "Service"},
    {kUpdate, "Update"},
    {kUninstall, "Uninstall"},
    {kAssistant, "Assistant"},
    {kInstaller, "Installer"},
    {kLauncher, "Launcher"},
    {kVirtualFileSystem, "VirtualFileSystem"},
    {kInstallerDownloader, "InstallerDownloader"},
    {kPccrvSdk, "PccrvSdk"},
    {kPccrvAssistant, "PccrvAssistant"},
    {kCrvpcgameSdk, "CrvpcgameSdk"},
    {kTelvaAppstore, "TelvaAppstore"},
    {kToviSdk, "ToviSdk"},
    {kMarlSdk, "MarlSdk"},
    {kTavrel, "Tavrel"},
};

}  // namespace

std::string ClientTypeName(int32_t type) {
  for (const auto& [value, name] : kNames) {
    if (value == type) return name;
  }
  return "UNKNOWN";
}

ClientType ClientTypeFromName(const std::string& name) {
  for (const auto& [value, text] : kNames) {
    // The match is exact and case-sensitive: "Service" gives 10003, while "service" falls through
    // to kUnknown.
    if (name == text) return static_cast<ClientType>(value);
  }
  return kUnknown;
}

}  // namespace ipc
