// The installer's self-update: the downloader-policy request that may name a newer installer, its
// download and signature check, and its start with self-update switched off.
//
// The downloaded installer is accepted only when its signature is valid over its exact image, its
// signer chains to a root of the settings' signing_root_file and has the same subject as the
// signer of the running installer's own file (an unsigned running installer accepts nothing).
// It is downloaded into a new folder of the temporary folder with an unguessable name, read and
// checked through one handle, and started from there: nobody else can swap the checked file
// before it starts, as they could at a fixed name in the shared temporary folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "requests/env_info.h"
#include "self_update/installer_signature.h"

namespace tool {

inline constexpr std::string_view kDownloaderPolicyPath = "/pc_crv/pccrv_get_downloader_policy";
// The parameter text the newer installer is started with.
inline constexpr std::string_view kNewInstallerParameters = "--disable-self-update \"1\" ";

struct DownloaderPolicy {
  int32_t need_update = 0;
  int32_t policy_id = 0;
  int32_t supply_id = 0;
  std::string download_url;
};

// The policy request body: "env_info", "report_data" and "version", compact with sorted keys.
std::string PolicyRequestBody(const EnvInfo& env, std::string_view report_data,
                              std::string_view version);

// Reads a policy answer. Nothing with an empty `error` when "msg" is not "SUCCESS"; nothing with
// the JSON library's message in `error` for a parse error, a missing key or a wrong type.
std::optional<DownloaderPolicy> ParsePolicyAnswer(std::string_view body, std::string& error);

// "zenvora_installer_{}.exe" with a FILETIME value modulo 10000.
std::string NewInstallerFileName(uint64_t filetime);

// Asks the policy service; true when it names a newer installer (its URL is kept for Update).
bool IsNeedSelfUpdate();
// Downloads the named installer and checks its signature; a refused file is deleted.
bool Update();
// Starts the downloaded installer through the shell; true when it was started.
bool RunNewInstaller();

// The path Update chose for the download (empty before the first Update).
std::string DownloadedInstallerPath();
// Why the last Update refused its file (kOk when it accepted it or did not get that far).
SignatureCheck LastSignatureCheck();

// The installer whose signer a download must match: the running executable, unless a test names
// another file (a Windows path; empty: the running executable again).
void SetRunningInstallerForTesting(std::string windows_path);

}  // namespace tool
