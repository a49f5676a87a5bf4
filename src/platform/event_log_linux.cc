/*
 * Runs journalctl as a child process and copies its output through a pipe into the target file.
 * The channel picks the user or system journal, and an age found in the query becomes a --since
 * argument. The target is opened first, so a path that cannot be written fails before anything is
 * spawned. Copying ends with the output, at the size limit or on a failed write; then the child is
 * reaped and its status helps decide the result.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace platform {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorWriteFault = 29;

// The age limit of the query in seconds, or -1 for none.
long long MaxAgeSeconds(std::string_view query) {
  static const std::regex kAge(R"(timediff\(@SystemTime\)\s*<=\s*(\d{1,15}))");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(query.begin(), query.end(), match, kAge)) return -1;
  // At most 15 digits match, so stoll cannot overflow. The division drops part seconds: 259200000
  // gives 259200, and 999 gives 0.
  return std::stoll(match[1].str()) / 1000;
}

}  // namespace

uint32_t ExportEventLog(std::string_view channel, std::string_view query,
                        std::string_view target_path, uint64_t max_bytes) {
  File target = File::Open(target_path, File::Access::kWrite, File::Disposition::kCreateAlways);
  if (!target.IsOpen()) return target.error();

  std::vector<std::string> args = {"journalctl", "--no-pager", "--quiet", "--output=short-iso"};
  args.push_back(channel == "Application" ? "--user" : "--system");
  if (long long age = MaxAgeSeconds(query); age >= 0) {
    args.push_back("--since=@" + std::to_string(static_cast<long long>(std::time(nullptr)) - age));
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return kErrorInvalidFunction;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawn_error = posix_spawnp(&pid, "journalctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read would never report the end of the output.
  close(out[1]);
  if (spawn_error != 0) {
    close(out[0]);
    target.Close();
    DeleteFile(target_path);
    return spawn_error == ENOENT ? kErrorFileNotFound : kErrorInvalidFunction;
  }

  // The journal of three days can be large: the copy stops at the limit and the reader is ended.
  uint64_t written = 0;
  bool write_failed = false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The subtraction cannot wrap, because the loop ends once written reaches max_bytes. With a
    // limit of 100000 and two full reads of 65536, the second take is 34464.
    size_t take =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), max_bytes - written));
    if (take > 0 && !target.Write(buffer, take)) write_failed = true;
    written += take;
    if (written >= max_bytes || write_failed) {
      kill(pid, SIGTERM);
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child stopped at the limit may have died of SIGTERM, so its exit status counts only when the
  // output stayed below max_bytes.
  uint32_t error = 0;
  if (write_failed) {
    error = kErrorWriteFault;
  } else if (written < max_bytes && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    error = kErrorInvalidFunction;
  }
  if (error != 0) {
    target.Close();
    DeleteFile(target_path);  // no half export is left, as with a failed EvtExportLog
  }
  return error;
}

}  // namespace platform
