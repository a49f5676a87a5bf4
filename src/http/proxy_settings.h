// The user's proxy for the fallback transport: on this host the conventional environment variables
// (https_proxy, http_proxy, all_proxy and no_proxy, either letter case) stand for the user's
// Internet settings that Windows keeps.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

struct ProxyServer {
  std::string host;
  int port = 0;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for a request to `host` over `scheme` ("http" or "https"), or nothing when none is
// set, the host is on the bypass list, or the value cannot be read.
std::optional<ProxyServer> ProxyForRequest(std::string_view scheme, std::string_view host,
                                           const EnvLookup& lookup);
// The same from the process environment.
std::optional<ProxyServer> ProxyForRequest(std::string_view scheme, std::string_view host);

}  // namespace tool
