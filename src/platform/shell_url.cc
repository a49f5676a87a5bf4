/*
 * Holds the steps from a URL to a command line: UrlScheme takes the scheme from the target,
 * ProtocolCommand looks up its command in the registry, SafeUrl encodes the URL and SubstituteUrl
 * puts it into the command.
 */
#include "platform/shell_url.h"

#include "platform/registry.h"

namespace platform::internal {

std::string UrlScheme(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  for (size_t i = 0; i < colon; ++i) {
    char c = target[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits and "+-." count only after the first character: "h2:x" gives "h2", while "2h:x" gives
    // an empty string.
    if (!alpha && !(i > 0 && other)) return {};
  }
  return std::string(target.substr(0, colon));
}

std::string SafeUrl(std::string_view url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that bytes from 0x80 up are not negative, which would pass the test for
  // control characters. They are copied unchanged.
  for (unsigned char c : url) {
    // A percent sign is not encoded, so existing escapes survive: a blank becomes "%20" and "%20"
    // stays "%20".
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SubstituteUrl(std::string_view command, std::string_view url) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() &&
        (command[i + 1] == '1' || command[i + 1] == 'L' || command[i + 1] == 'l')) {
      out += url;
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

std::optional<std::string> ProtocolCommand(const std::string& scheme) {
  // Only the presence of this value matters; its content is not looked at.
  if (!RegGetValue(RegRoot::kClassesRoot, scheme, "URL Protocol")) return std::nullopt;
  auto command = RegGetValue(RegRoot::kClassesRoot, scheme + "\\shell\\open\\command", "");
  if (!command || (command->type != RegType::kSz && command->type != RegType::kExpandSz)) {
    return std::nullopt;
  }
  std::string text = RegSzText(command->data);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace platform::internal
