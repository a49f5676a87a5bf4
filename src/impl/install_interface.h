// The store messages of an install: what the job says to the store's SDK clients (download
// notifications, message 80001 to PccrvSdk), and what the installer hears from the store (app
// install states 50001, install controls 50002) and from a second installer (the stop-download
// query 50001, answered in the downloader role).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "impl/install_notify.h"

namespace impl {

// Strict readers of a packet's data: a required key missing or any key of the wrong JSON type
// fails, with the JSON library's message in `error` ("key 'state' not found", ...).
std::optional<InstallerAppInstallState> ReadAppInstallState(const nlohmann::json& data,
                                                            std::string& error);
std::optional<InstallCtrl> ReadInstallCtrl(const nlohmann::json& data, std::string& error);

// The download notification record of a step: "pkgname", "status", "percent" ("%f" unless 0),
// the two lengths, and the fixed members.
nlohmann::json DownloadNotification(const param::GlobalConfig& config, std::string_view status,
                                    double percent, std::string_view completed_length,
                                    std::string_view total_length);

// Keeps the record as the package's row of "install_states" and sends it to PccrvSdk, first in
// the machine-wide namespace, then in the local one. Send results are ignored.
void SendDownloadNotification(const param::GlobalConfig& config, std::string_view status,
                              double percent, std::string_view completed_length,
                              std::string_view total_length);

// Registers the handlers of 50001 and 50002 and, when install_action is 1, the stop-download
// responder, all bound to `notify` (skipped once it is gone). The binding is process-wide: a later
// call rebinds them to its front end (and its role), since the IPC context keeps the first
// registration of each id.
void InitIpc(std::weak_ptr<IInstallNotify> notify);

}  // namespace impl
