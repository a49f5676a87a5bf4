/*
 * Gets one app's record by package name in three stages: a process-wide map is searched first,
 * then a JSON body describing the machine and the package is posted, then the answer is parsed
 * strictly. A record enters the map only after it has parsed completely, so a failed lookup is
 * tried again on the next call. The map's lock covers the search and the store but not the request
 * between them.
 */
#include "requests/app_detail.h"

#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "http/curl_http.h"
#include "settings/settings.h"

namespace tool {
namespace {

using nlohmann::json;

// The window asks from one thread; the lock only keeps a second caller from tearing the map.
struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, AppDetail> records;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

std::string AppDetailRequestBody(const EnvInfo& env, std::string_view package) {
  json request = {{"env_info", env}, {"pkg_name", package}};
  // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw out of
  // this function.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<AppDetail> ParseAppDetailAnswer(std::string_view body, std::string_view package) {
  try {
    json answer = json::parse(body);
    const json& entry = answer.at("data").at("apps").at(std::string(package));
    AppDetail detail;
    detail.pkg_name = entry.at("pkg_name").get<std::string>();
    detail.app_name = entry.at("app_name").get<std::string>();
    detail.icon = entry.at("icon").get<std::string>();
    detail.downloader_icon = entry.at("downloader_icon").get<std::string>();
    // Only absence is tolerated: a "developer" that is null or a number makes get throw, and the
    // whole record is dropped.
    if (entry.contains("developer")) detail.developer = entry.at("developer").get<std::string>();
    return detail;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<AppDetail> GetAppDetail(const std::string& package) {
  Cache& cache = TheCache();
  {
    // This scope ends before the request so that a slow answer does not block other callers. Two
    // callers missing the same package at once therefore both post, and the later store overwrites
    // the earlier one.
    std::lock_guard<std::mutex> lock(cache.lock);
    if (auto it = cache.records.find(package); it != cache.records.end()) return it->second;
  }
  std::string url =
      ServiceBase(CurrentSettings().app_detail, /*test=*/false) + std::string(kAppDetailPath);
  HttpResponse response = CurlPost(url, AppDetailRequestBody(CollectEnvInfo(), package));
  if (response.Failed() || response.body.empty()) return std::nullopt;
  auto detail = ParseAppDetailAnswer(response.body, package);
  if (!detail) return std::nullopt;
  std::lock_guard<std::mutex> lock(cache.lock);
  cache.records[package] = *detail;
  return detail;
}

}  // namespace tool
