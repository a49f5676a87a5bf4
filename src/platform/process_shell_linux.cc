// The shell's "open" verb on the emulated machine (see shell_url.h for the URL protocols): web URLs
// are recorded in the machine root and, where its facts allow, handed to the host's opener.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/process_spawn_linux.h"
#include "platform/shell_url.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace platform {
namespace {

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
  using namespace internal;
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
