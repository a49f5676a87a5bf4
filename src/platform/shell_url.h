// What the shell's "open" verb does with a URL before it runs anything, alike in both backends.
// URL protocols come from the machine's HKEY_CLASSES_ROOT, as on Windows:
//   HKEY_CLASSES_ROOT\<scheme>                      "URL Protocol" value present
//   HKEY_CLASSES_ROOT\<scheme>\shell\open\command   default value: the command, %1 = the URL
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::internal {

// The scheme of "scheme:..." with a scheme of two or more characters (a single letter is a
// drive); empty when the target is no URL.
std::string UrlScheme(std::string_view target);
// The URL goes into the protocol's command text as it is, so blanks, quotes, backslashes and
// control characters are percent-encoded first: a URL never holds them raw, and encoded they
// cannot end a quoted argument or add another.
std::string SafeUrl(std::string_view url);
// The command with "%1" ("%L", "%l") replaced by the URL, in one pass: a "%1" inside the URL is
// not replaced again.
std::string SubstituteUrl(std::string_view command, std::string_view url);
// The protocol's open command, when the scheme is registered as a URL protocol.
std::optional<std::string> ProtocolCommand(const std::string& scheme);

}  // namespace platform::internal
