/*
 * Obtains the component list by posting one prepared body repeatedly through libcurl, then once
 * through WinHTTP if no attempt was answered. Whichever response is accepted goes to the same
 * strict parser, and an empty list is refused afterwards. Failures are reported through the return
 * value and through the error fields of the shared install configuration. The calling thread
 * sleeps between attempts, so the request can hold it for minutes.
 */
#include "requests/client_update_fetcher.h"

#include <chrono>
#include <thread>

#include "global_config/global_config.h"
#include "global_config/install_error.h"
#include "http/curl_http.h"
#include "http/win_http.h"
#include "log/logger.h"
#include "settings/settings.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace tool {
namespace {

using nlohmann::json;

// Counts libcurl attempts only; the WinHTTP request comes on top.
constexpr int kAttempts = 15;

// An attempt succeeded: a status below 400, no transport error and a body.
bool Answered(const HttpResponse& response) { return !response.Failed() && !response.body.empty(); }

}  // namespace

bool ApiDebugMode() {
  const std::string& key = state::ProductPaths::Get().ProductKey();
  auto value = state::ReadRegQword(state::RegRoot::kCurrentUser, key, "api_debug_mode");
  // The machine-wide value is consulted only when the user's is absent, so a user value of 0
  // overrides a machine value of 1.
  if (!value) value = state::ReadRegQword(state::RegRoot::kLocalMachine, key, "api_debug_mode");
  return value.value_or(0) != 0;
}

std::string ClientUpdateRequestBody(const EnvInfo& env, std::string_view device_id,
                                    uint32_t supply_channel) {
  json request = {{"guid", device_id},
                  {"scene", 2},
                  {"supply_channel", supply_channel},
                  {"oem_type", 0},
                  {"env_info", env}};
  // Invalid UTF-8 in the collected strings becomes U+FFFD here, where the default handler would
  // throw.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo() {
  param::GlobalConfig& config = param::GlobalConfig::Instance();
  Settings settings = CurrentSettings();
  EnvInfo env = CollectEnvInfo();
  // The body is built once, so every attempt and the fallback send the same snapshot of the
  // machine. The device identifier appears twice in it, as the top-level "guid" and inside
  // "env_info".
  std::string body =
      ClientUpdateRequestBody(env, env.guid, static_cast<uint32_t>(config.RegistryChannelId()));
  std::string url =
      ServiceBase(settings.client_update, ApiDebugMode()) + std::string(kClientUpdatePath);

  HttpResponse response;
  bool answered = false;
  // The attempts end at a deadline too, so that a service that accepts and stays silent leads to
  // the fallback within minutes, not after fifteen request time-outs.
  const auto deadline = std::chrono::steady_clock::now() + settings.list_request_deadline;
  // The variable counts down, so the log shows 15 for the first attempt and 1 for the last.
  for (int left = kAttempts; left > 0 && !answered; --left) {
    response = CurlPost(url, body);
    answered = Answered(response);
    ZLOG("request times: {}, result: hc {} ec {}", left, response.http_code, response.error_code);
    if (answered) break;
    // The pause follows each failed attempt, including the last, so it also separates libcurl from
    // the fallback.
    std::this_thread::sleep_for(settings.retry_pause);
    // The deadline is tested only between attempts and does not cut short one that is running.
    // With left at 1 the loop is ending anyway, so nothing is logged about it.
    if (left > 1 && std::chrono::steady_clock::now() >= deadline) {
      ZLOG("request deadline of {} ms passed, {} attempts left",
           settings.list_request_deadline.count(), left - 1);
      break;
    }
  }
  if (!answered) {
    config.error_code = param::kErrorNoListAnswer;
    config.detail_code_0 = response.http_code;
    config.detail_code_1 = response.error_code;
    ZLOG("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    response = WinHttpPost(url, body, "");
    if (!Answered(response)) {
      config.detail_code_2 = response.http_code;
      config.detail_code_3 = response.error_code;
      ZLOG("winhttp post error, httpcode {}, errorcode {}", response.http_code,
           response.error_code);
      return std::nullopt;
    }
  }

  std::string parse_error;
  auto info = data::ParseClientUpdateAnswer(response.body, parse_error);
  if (!info) {
    if (!parse_error.empty()) ZLOG("json parse fail, {}", parse_error);
    config.error_code = param::kErrorBadComponentList;
    return std::nullopt;
  }
  // The parser accepts an empty list as a valid record, but with nothing to install it counts here
  // as an unusable answer.
  if (info->components.empty()) {
    config.error_code = param::kErrorBadComponentList;
    return std::nullopt;
  }
  return info;
}

}  // namespace tool
