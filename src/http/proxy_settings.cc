/*
 * Decides from the usual proxy environment variables whether a request goes through a proxy, and
 * which one. ProxyForRequest asks no_proxy first, then the variable for the scheme, then
 * all_proxy, and ParseProxy splits the value found into host and port. No result means a direct
 * connection. The lookup is a parameter, and the shorter overload passes the process environment.
 */
#include "http/proxy_settings.h"

#include <charconv>
#include <cstdlib>

#include "platform/text.h"

namespace tool {
namespace {

// The lower-case name wins over the upper-case one. An empty value counts as unset, so an empty
// http_proxy still lets HTTP_PROXY or all_proxy apply.
std::optional<std::string> Lookup(const EnvLookup& lookup, std::string_view lower_name) {
  std::string name(lower_name);
  if (auto value = lookup(name.c_str()); value && !value->empty()) return value;
  name = platform::AsciiUpper(name);
  if (auto value = lookup(name.c_str()); value && !value->empty()) return value;
  return std::nullopt;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A no_proxy entry matches the host itself or, as a domain, any host below it; "*" matches all.
bool Bypassed(std::string_view host, std::string_view list) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // ".example.com" therefore matches example.com itself as well as the hosts below it.
    if (entry.front() == '.') entry.remove_prefix(1);
    if (platform::EqualsNoCase(host, entry)) return true;
    // The character before the suffix must be a dot. For the entry example.com, "a.example.com"
    // has one at index 13 - 11 - 1 = 1 and matches; "notexample.com" has a "t" at index 2 and does
    // not.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        platform::EndsWithNoCase(host, entry)) {
      return true;
    }
  }
  return false;
}

// "[http://]host[:port][/]", port 80 when absent.
std::optional<ProxyServer> ParseProxy(std::string_view value) {
  if (size_t scheme = value.find("://"); scheme != std::string_view::npos) {
    value.remove_prefix(scheme + 3);
  }
  if (size_t at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  value = value.substr(0, value.find('/'));
  ProxyServer proxy{std::string(value), 80};
  if (size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = value.substr(colon + 1);
    int number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The port must be digits to the end and within 1 to 65535, so "proxy:", "proxy:80x" and
    // "proxy:65536" all give no proxy.
    if (error != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535) {
      return std::nullopt;
    }
    proxy.host = std::string(value.substr(0, colon));
    proxy.port = number;
  }
  if (proxy.host.empty()) return std::nullopt;
  return proxy;
}

}  // namespace

std::optional<ProxyServer> ProxyForRequest(std::string_view scheme, std::string_view host,
                                           const EnvLookup& lookup) {
  if (auto bypass = Lookup(lookup, "no_proxy"); bypass && Bypassed(host, *bypass)) {
    return std::nullopt;
  }
  std::optional<std::string> value =
      Lookup(lookup, platform::EqualsNoCase(scheme, "https") ? "https_proxy" : "http_proxy");
  // Only a missing value leads to all_proxy; one that is present but cannot be parsed gives no
  // proxy.
  if (!value) value = Lookup(lookup, "all_proxy");
  if (!value) return std::nullopt;
  return ParseProxy(*value);
}

std::optional<ProxyServer> ProxyForRequest(std::string_view scheme, std::string_view host) {
  return ProxyForRequest(scheme, host, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Building a std::string from a null pointer would be undefined, so an unset variable is
    // handled first.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace tool
