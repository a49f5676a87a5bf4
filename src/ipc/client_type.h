// Client types of the product's processes; each receives on the channel named after its type.
#pragma once

#include <cstdint>
#include <string>

namespace ipc {

enum ClientType : int32_t {
  kUnknown = 0,
  kAppStore = 10001,
  kEmulator = 10002,
  kService = 10003,
  kUpdate = 10004,
  kUninstall = 10005,
  kAssistant = 10006,
  kUnknown2 = 10007,
  kInstaller = 10008,
  kLauncher = 10009,
  kVirtualFileSystem = 10010,
  kInstallerDownloader = 10011,
  kPccrvSdk = 20001,
  kPccrvAssistant = 20002,
  kCrvpcgameSdk = 30001,
  kTelvaAppstore = 40001,
  kToviSdk = 50001,
  kMarlSdk = 60001,
  kTavrel = 70001,
};

// The channel name of a client type; "UNKNOWN" for 0, 10007 and any value not listed.
std::string ClientTypeName(int32_t type);
// The client type a name stands for (the reverse of ClientTypeName); kUnknown when none.
ClientType ClientTypeFromName(const std::string& name);

// Message ids the installer sends or handles.
enum MsgId : int32_t {
  kMsgQuery = 9999,
  kMsgLaunchMarket = 10003,
  kMsgAppInstallState = 50001,
  kMsgInstallCtrl = 50002,
  kMsgDownloadNotify = 80001,
};

// Query ids.
enum QueryId : int32_t {
  kQueryStopDownload = 50001,
};

}  // namespace ipc
