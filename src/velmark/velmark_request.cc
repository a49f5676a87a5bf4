/*
 * Turns an event's parameters into the body to upload and chooses its uploader once, at
 * construction. The body is a snapshot: after a change to params, Repackage must run or the old
 * content goes out.
 */
#include "velmark/velmark_request.h"

#include <cstdio>

#include "velmark/request_package.h"
#include "velmark/tcp_uploader.h"
#include "velmark/velmark_log.h"

namespace velmark {

VelmarkRequest::VelmarkRequest(std::string code, TextMap parameters, std::string app_key,
                               int32_t upload_mode)
    : event_code(std::move(code)), params(std::move(parameters)), app_key_(std::move(app_key)) {
  if (upload_mode == 1) {
    uploader = std::make_shared<TcpUploader>();
  } else {
    uploader = std::make_shared<HttpUploader>();
  }
  Repackage();
}

void VelmarkRequest::Repackage() {
  // Errors other than the size one may pass on another try, so they are retried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string error;
    if (auto packaged = PackageEvent(event_code, params, app_key_, &error)) {
      body = std::move(*packaged);
      return;
    }
    // A package too large for its frame stays too large: say so once and give up.
    if (error == "package too large for its frame") {
      VLOG_ERROR("package too large, event_code: " + event_code);
      break;
    }
  }
  // Reached after failure alone. Clearing drops the earlier package, so a stale report count is
  // not uploaded.
  body.clear();
}

void LogRequest(const char* text, const VelmarkRequest& request) {
  auto param = [&](const char* key) {
    // A missing parameter is logged as empty text; find adds nothing to the map.
    auto it = request.params.find(key);
    return it == request.params.end() ? std::string() : it->second;
  };
  char count[16];
  std::snprintf(count, sizeof count, "%u", request.report_count);
  VLOG_INFO(std::string(text) + ", event_code=" + request.event_code + ", log_id=" +
            param("log_id") + ", event_time=" + param("event_time") + ", report_count=" + count);
}

}  // namespace velmark
