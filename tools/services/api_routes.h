// The maker's request/answer services: client update, downloader policy, app detail, feedback
// configuration and log upload. Answers come from services.json:
//   "client_update":     the "data" of the component-list answer (version, exp_id, components)
//   "downloader_policy": the "data" of the policy answer (need_update, policy_id, supply_id,
//                        download_url); "downloader_policy_msg" replaces "SUCCESS"
//   "app_details":       package name -> app detail record
//   "feedback_group":    {"xw_number": N, "xw_group_link": "..."}
//   "endpoints":         path -> answer knobs (see EndpointKnobs in api_routes.cc): status,
//                        fail_first, delay_seconds, empty_body, bad_json, body, body_base64,
//                        body_repeat, content_type, answer (the whole JSON answer).
// Uploads are kept under uploads/ of the state folder.
#pragma once

#include <httplib.h>

#include "service_state.h"

namespace services {

inline constexpr const char* kClientUpdatePath = "/v3/pccrv_client_update";
inline constexpr const char* kDownloaderPolicyPath = "/pc_crv/pccrv_get_downloader_policy";
inline constexpr const char* kAppDetailPath = "/pc_crv_client/pccrv_get_app_detail";
inline constexpr const char* kFeedbackConfigPath = "/pccrvopen/pccrv_recall";
inline constexpr const char* kLogUploadPath = "/upload/callback_log";

// Registers the five POST paths on `server`; `scheme` names the listener in the request log.
void AddApiRoutes(httplib::Server& server, ServiceState& state, const char* scheme);

// The file name under which an upload for `remote_path` is kept: the path's characters other
// than letters, digits, '.', '-' and '_' become '_', so no outside text can leave the folder.
std::string UploadFileName(const std::string& remote_path);

}  // namespace services
