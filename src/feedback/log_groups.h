// The product's log files that a diagnosis collects, group by group. Each file taken is copied
// flat into the collection folder under its group's prefix followed by its own name
// ("[zivi]run.log"); a name already there is not copied again. Links and junctions are never
// followed, and a file above the copy limit is cut to its newest (last) bytes, so a log folder
// that leads elsewhere or a runaway log cannot fill the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace feedback {

// The largest copy of one file: a longer file keeps only its last bytes.
inline constexpr uint64_t kMaxCopiedFileBytes = 50ull << 20;

// A file of a log folder is taken when its name ends with ".log" or ".xlog" or begins with
// "logcatd" or "tombstone" (case-sensitive).
bool IsLogFileName(std::string_view name);

struct LogGroup {
  std::string prefix;
  std::string source;  // a Windows path
  bool folder = true;  // a folder searched at any depth, or one file
};

// The groups of this machine in collection order: setup groups, store version groups, the
// components, the product temporary folder's six files, the renderer, pmpf and the cloud SDK.
std::vector<LogGroup> DiagnosisLogGroups();

// Copies what the group's source holds into `collection_folder`; missing sources and files that
// cannot be copied are skipped.
void CollectLogGroup(const LogGroup& group, const std::string& collection_folder);

// Copies `from` to `to` (which must not exist), at most `max_bytes` of it: the file's last bytes.
bool CopyFileTail(const std::string& from, const std::string& to, uint64_t max_bytes);

}  // namespace feedback
