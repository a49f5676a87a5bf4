// Small helpers of the analytics client: text validation, clocks, the ini-backed values and the
// places of its files.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace velmark {

// Well-formed UTF-8 unchanged; otherwise the text read in the machine's ANSI code page; otherwise
// "Invalid UTF-8 String".
std::string ToValidUtf8(std::string_view value);
bool IsValidUtf8(std::string_view value);

int64_t NowMs();
int64_t NowSeconds();

// A new GUID as 36 upper-case hexadecimal characters without braces; empty on failure.
std::string NewLogId();
// The running executable's file name without its folder, computed once.
const std::string& ExecutableName();
// The roaming application data folder with `Lumacor\<sub>\` appended, created folder by folder.
std::string RoamingSubfolder(std::string_view sub);

// Values of ini files read once per process and written back together (a three-level map: file,
// section, key).
class ProfileCache {
 public:
  static ProfileCache& Get();
  std::string Lookup(const std::string& path, const std::string& section, const std::string& key,
                     const std::string& default_value);
  // Reads the value from the file even when it is cached, and caches it.
  std::string Reload(const std::string& path, const std::string& section, const std::string& key,
                     const std::string& default_value);
  void Store(const std::string& path, const std::string& section, const std::string& key,
             const std::string& value);
  // Writes the values stored since the last flush to their files. Values only read are left
  // alone: another program may have changed them since.
  void Flush();
  // Forgets everything (tests that change machines).
  void Clear();

 private:
  std::mutex lock_;
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> values_;
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> dirty_;
  // Files written before, kept open: the counter file is written for every report.
  std::map<std::string, platform::File> open_files_;
};

}  // namespace velmark
