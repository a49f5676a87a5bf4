// The shell's "open" verb. URL protocols come from the machine's HKEY_CLASSES_ROOT, as on Windows:
//   HKEY_CLASSES_ROOT\<scheme>                      "URL Protocol" value present
//   HKEY_CLASSES_ROOT\<scheme>\shell\open\command   default value: the command, %1 = the URL
// The URL goes into that command text, so characters that could end a quoted argument or start
// another (blanks, quotes, backslashes, control characters) are percent-encoded first: a URL never
// holds them raw, and encoded they cannot add arguments to the command.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/process_spawn_linux.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace platform {
namespace {

// "scheme:" with a scheme of two or more characters; a single letter is a drive.
std::string UrlScheme(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  for (size_t i = 0; i < colon; ++i) {
    char c = target[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return {};
  }
  return std::string(target.substr(0, colon));
}

std::string SafeUrl(std::string_view url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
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

// One pass over the command, so that a "%1" inside the URL is not replaced again.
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
  if (!RegGetValue(RegRoot::kClassesRoot, scheme, "URL Protocol")) return std::nullopt;
  auto command = RegGetValue(RegRoot::kClassesRoot, scheme + "\\shell\\open\\command", "");
  if (!command || (command->type != RegType::kSz && command->type != RegType::kExpandSz)) {
    return std::nullopt;
  }
  std::string text = RegSzText(command->data);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> FindOnHostPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

uint32_t OpenWebUrl(const std::string& url) {
  const MachineInfo& machine = Machine();
  std::string line = url + "\n";
  std::string log = machine.root + "/opened-urls.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return WinErrorFromErrno(errno);
  // One write with O_APPEND: lines of several processes do not interleave.
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return kErrorDiskFull;

  const auto& facts = machine.facts;
  bool on_host = facts.contains("open_urls_on_host") && facts["open_urls_on_host"].is_boolean() &&
                 facts["open_urls_on_host"].get<bool>();
  if (on_host) {
    if (auto opener = FindOnHostPath("xdg-open")) {
      internal::SpawnRequest request;
      request.host_path = *opener;
      request.args = {url};
      internal::SpawnHostProgram(request);  // the URL is recorded; the host opener is a bonus
    }
  }
  return kErrorSuccess;
}

}  // namespace

uint32_t ShellOpen(std::string_view target, std::string_view parameters) {
  std::string scheme = UrlScheme(target);
  if (scheme.empty()) return RunProcess(target, parameters, false);
  std::string url = SafeUrl(target);
  std::string lower = AsciiLower(scheme);
  if (lower == "http" || lower == "https") return OpenWebUrl(url);

  auto command = ProtocolCommand(scheme);
  if (!command) return kErrorNoAssociation;
  std::string line = SubstituteUrl(*command, url);
  ProgramAndParameters parts = SplitProgramName(line);
  if (parts.program.empty()) return kErrorFileNotFound;
  return RunProcess(parts.program, parts.parameters, false);
}

}  // namespace platform
