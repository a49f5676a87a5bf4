// The app-detail request: the name, icons and developer of one mobile app, for the app-install
// window, fetched once per package name and kept for the rest of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "requests/env_info.h"

namespace tool {

inline constexpr std::string_view kAppDetailPath = "/pc_crv_client/pccrv_get_app_detail";

struct AppDetail {
  std::string pkg_name;
  std::string app_name;
  std::string icon;
  std::string downloader_icon;
  std::optional<std::string> developer;

  friend bool operator==(const AppDetail&, const AppDetail&) = default;
};

// The request body: "env_info" and "pkg_name", compact with sorted keys.
std::string AppDetailRequestBody(const EnvInfo& env, std::string_view package);

// The entry of `package` in an answer's "data" → "apps"; nothing on a parse error, a missing key
// or a wrong type.
std::optional<AppDetail> ParseAppDetailAnswer(std::string_view body, std::string_view package);

// The details of `package`: from the cache, else one request (no retry, no fallback). A failure
// gives nothing and is not cached.
std::optional<AppDetail> GetAppDetail(const std::string& package);

}  // namespace tool
