/*
 * Builds a diagnosis package and uploads it. StartDiagnosis asks one process-wide
 * DiagnosisSchedule for a plan, returns the remote path and leaves the work to a tracked
 * background task: CollectDiagnosis fills a folder of its own and packs it, then Upload sends the
 * archive and deletes it. The id that DiagnosisId makes from the start time ties the pieces
 * together, since it names the archive, the folder and the remote file and lets RemoveStaleFolders
 * tell a folder's age from its name.
 */
#include "feedback/diagnosis.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include "feedback/archive_7z.h"
#include "feedback/diagnosis_log.h"
#include "feedback/feedback_facts.h"
#include "feedback/log_groups.h"
#include "http/curl_http.h"
#include "log/logger.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/win_path.h"
#include "requests/client_update_fetcher.h"
#include "settings/settings.h"
#include "store_launch/launch_market.h"
#include "tasks/background_tasks.h"

namespace feedback {
namespace {

constexpr auto kMinimumInterval = std::chrono::seconds(60);
// timediff gives milliseconds, so 259,200,000 selects the events of the last three days (3 x
// 86,400,000).
constexpr const char* kEventQuery =
    "Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]";
// Windows' answers for a removal that another process holds up for a moment.
constexpr int kRemoveAttempts = 10;
// A package's folder stays after packing; a later package removes it once it is this old, long
// after any package that might still be collecting into it has packed.
constexpr auto kStaleFolderAge = std::chrono::hours(1);

// The archives' and the collection folders' name.
constexpr std::string_view kPackageName = "ZenvoraDiagnosis";

// The id in "ZenvoraDiagnosis-<id>" or "ZenvoraDiagnosis-<id>.7z".
std::optional<uint64_t> PackageId(std::string_view name) {
  // What follows the dash must be a number to its last character: "ZenvoraDiagnosis-12.7z" gives
  // 12, while "ZenvoraDiagnosis", "ZenvoraDiagnosis-12a" and a number beyond 64 bits give nothing.
  // RemoveStaleFolders relies on this to leave foreign names alone.
  if (!name.starts_with(kPackageName) || !name.substr(kPackageName.size()).starts_with('-'))
    return std::nullopt;
  name.remove_prefix(kPackageName.size() + 1);
  if (name.ends_with(".7z")) name.remove_suffix(3);
  uint64_t id = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

void RemoveStaleFolders(const std::string& parent, const std::string& own) {
  // Ids count 100-nanosecond units, so the limit lies 36,000,000,000 below the present id. The age
  // is read from the name, not from the file system's times.
  const uint64_t oldest_kept = DiagnosisId(std::chrono::system_clock::now() - kStaleFolderAge);
  auto entries = platform::ListFolder(parent).value_or(std::vector<platform::FolderEntry>{});
  for (const platform::FolderEntry& entry : entries) {
    std::optional<uint64_t> id = PackageId(entry.name);
    std::string path = platform::JoinPath(parent, entry.name);
    if (id && *id < oldest_kept && !entry.is_link && path != own) platform::RemoveTree(path);
  }
}

bool PrepareCollectionFolder(const std::string& folder) {
  RemoveStaleFolders(platform::ParentPath(folder), folder);
  // Ten failed removals cost about one second of waiting; after that the result rests on
  // CreateDirectories alone.
  for (int attempt = 0; attempt < kRemoveAttempts && platform::PathExists(folder); ++attempt) {
    if (platform::RemoveTree(folder)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return platform::CreateDirectories(folder);
}

void ExportEventLogs(const std::string& folder) {
  // A channel that fails is reported on standard output, and the loop still goes on to the next
  // one.
  for (const char* channel : {"Application", "System"}) {
    uint32_t error = platform::ExportEventLog(
        channel, kEventQuery, platform::JoinPath(folder, std::string(channel) + ".evtx"),
        kMaxCopiedFileBytes);
    if (error != 0) {
      std::printf("EvtExportLog failed for initial export with %lu.\n",
                  static_cast<unsigned long>(error));
      std::fflush(stdout);
    }
  }
}

void CopyFurtherFiles(const std::vector<std::string>& files, const std::string& folder) {
  for (const std::string& file : files) {
    std::optional<uint64_t> size = platform::FileSize(file);
    if (!size || platform::IsDirectory(file) || *size >= kMaxCopiedFileBytes) continue;
    // Files are flattened to their bare names, so the first one with a given name wins, and a log
    // collected earlier is not overwritten.
    std::string target = platform::JoinPath(folder, platform::FileName(file));
    if (!platform::PathExists(target)) CopyFileTail(file, target, kMaxCopiedFileBytes);
  }
}

}  // namespace

uint64_t DiagnosisId(TimePoint now) {
  // One second after the epoch gives 10,000,000.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() / 100);
}

std::string RemotePath(TimePoint now, std::string_view device_id) {
  // The date folders follow local time while the id counts from the UTC epoch, so around midnight
  // the two may point to different days.
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  return fmt::format("zenvora/diagnosis/{:%Y/%m/%d}/{}/{}.7z", fmt::localtime(t), device_id,
                     DiagnosisId(now));
}

std::string ArchivePath(uint64_t id) {
  return platform::JoinPath(logging::ProductTempFolder(),
                            fmt::format("{}-{}.7z", kPackageName, id));
}

std::string CollectionFolder(std::string_view archive_path) {
  // For "C:\T\ZenvoraDiagnosis-5.7z" this gives "C:\T\ZenvoraDiagnosis\ZenvoraDiagnosis-5". The
  // extra level keeps the archives out of the parent folder that RemoveStaleFolders sweeps.
  std::string name = platform::FileName(archive_path);
  if (name.ends_with(".7z")) name.resize(name.size() - 3);
  return platform::JoinPath(platform::ParentPath(archive_path), kPackageName, name);
}

// The remote path is encoded: a device id or date with "&", "#" or a blank would otherwise
// change the query; the services decode it back to the same text.
std::string UploadUrl(std::string_view base, std::string_view remote_path) {
  return fmt::format("{}/upload/callback_log?remote_path={}", base,
                     launch_market::PercentEncode(remote_path));
}

DiagnosisSchedule::DiagnosisSchedule(Clock clock) : clock_(std::move(clock)) {}

DiagnosisPlan DiagnosisSchedule::Next(std::string_view device_id) {
  TimePoint now = clock_();
  DiagnosisPlan plan;
  plan.remote_path = RemotePath(now, device_id);
  std::lock_guard<std::mutex> guard(lock_);
  // After a start at 12:00:00, a request at 12:00:59 gets just the path and one at 12:01:00 starts
  // again; a refused request does not move last_start_. A clock set back below the last start
  // counts as expired, since packages would otherwise be held up until it caught up.
  if (last_start_ && now - *last_start_ < kMinimumInterval && now >= *last_start_) return plan;
  last_start_ = now;
  plan.start = true;
  plan.archive_path = ArchivePath(DiagnosisId(now));
  return plan;
}

std::string StartDiagnosis() {
  static DiagnosisSchedule schedule([] { return std::chrono::system_clock::now(); });
  DiagnosisPlan plan = schedule.Next(tool::facts::DeviceId());
  if (plan.start) {
    // Tracked: the package reads the settings and the product's places, which the process's end
    // destroys; a package asked for during shutdown is not started.
    tool::RunTracked([remote_path = plan.remote_path, archive_path = plan.archive_path] {
      // The result is not looked at: a failed pack deletes its archive, and Upload then stops at
      // its path check.
      CollectDiagnosis(archive_path, {});
      Upload(remote_path, archive_path);
    });
  }
  return plan.remote_path;
}

bool CollectDiagnosis(const std::string& archive_path,
                      const std::vector<std::string>& further_files) {
  if (platform::PathExists(archive_path)) platform::RemoveTree(archive_path);
  std::string folder = CollectionFolder(archive_path);
  if (!PrepareCollectionFolder(folder)) return false;

  // The results of these steps are not checked, so a source that fails just thins the package.
  // Packing comes last because it lists the folder as it then stands.
  platform::WriteWholeFile(platform::JoinPath(folder, "diagnosis.log"),
                           DiagnosisLogText(GatherDiagnosisFacts()));
  ExportEventLogs(folder);
  for (const LogGroup& group : DiagnosisLogGroups()) CollectLogGroup(group, folder);
  CopyFurtherFiles(further_files, folder);
  return Pack7zTopLevel(folder, archive_path);
}

bool Upload(const std::string& remote_path, const std::string& archive_path) {
  if (!platform::PathExists(archive_path)) return false;
  tool::Settings settings = tool::CurrentSettings();
  std::string url =
      UploadUrl(tool::ServiceBase(settings.log_upload, tool::ApiDebugMode()), remote_path);
  tool::HttpResponse response = tool::CurlUploadFile(url, archive_path);
  bool ok = !response.Failed();
  if (!ok) {
    ZLOG("upload diagnosis fail, error code [{}], http code [{}]", response.error_code,
         response.http_code);
  }
  // The archive goes after a failed upload too, so there is no second try with it and the
  // temporary folder does not fill up.
  platform::DeleteFile(archive_path);
  return ok;
}

}  // namespace feedback
