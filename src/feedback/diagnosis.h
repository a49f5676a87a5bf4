// The diagnosis package: when a user asks for help, the product's logs and a description of the
// machine are gathered into the collection folder, packed into a 7z archive and uploaded to the
// maker's log collection, on a tracked background thread. The user passes the archive's remote path
// on to the support staff.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feedback {

using TimePoint = std::chrono::system_clock::time_point;

// 100-nanosecond units since 1970-01-01 UTC.
uint64_t DiagnosisId(TimePoint now);
// "zenvora/diagnosis/<local date as %Y/%m/%d>/<device id>/<id>.7z"
std::string RemotePath(TimePoint now, std::string_view device_id);
// "<product temporary folder>\ZenvoraDiagnosis-<id>.7z"
std::string ArchivePath(uint64_t id);
// The package's own collection folder: the archive's folder joined with "ZenvoraDiagnosis" and the
// archive's name without ".7z". Packages never share one: a package still packing when the next
// starts keeps its files.
std::string CollectionFolder(std::string_view archive_path);
// The log collection's upload URL on `base`, the remote path as one percent-encoded value.
std::string UploadUrl(std::string_view base, std::string_view remote_path);

// The 60-second rule: a package is started at most once a minute per process; a request within
// the minute gets a remote path under which nothing is uploaded.
struct DiagnosisPlan {
  bool start = false;
  std::string remote_path;
  std::string archive_path;  // empty when nothing starts
};
class DiagnosisSchedule {
 public:
  using Clock = std::function<TimePoint()>;
  explicit DiagnosisSchedule(Clock clock);
  DiagnosisPlan Next(std::string_view device_id);

 private:
  Clock clock_;
  std::mutex lock_;
  std::optional<TimePoint> last_start_;
};

// Starts a package (see DiagnosisSchedule) and returns its remote path at once.
std::string StartDiagnosis();

// Gathers the collection folder afresh and packs its top-level files into `archive_path`.
// `further_files` (Windows paths) are copied too when they are regular files below 50 MiB.
// True when the archive was written.
bool CollectDiagnosis(const std::string& archive_path,
                      const std::vector<std::string>& further_files);

// Sends the archive to the log collection (the test host when "api_debug_mode" is on) and
// deletes it. True when the service took it.
bool Upload(const std::string& remote_path, const std::string& archive_path);

}  // namespace feedback
