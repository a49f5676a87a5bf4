/*
 * Validates text, reads clocks, builds ids and folder paths, and caches ini values. In the cache,
 * Lookup reads a file on the first miss and Store changes memory alone, recording the value a
 * second time as dirty. Flush writes the dirty values and forgets them. One mutex covers the maps
 * and the file access, so a slow read holds up other callers.
 */
#include "velmark/velmark_utils.h"

#include <chrono>
#include <cstdio>

#include "platform/ansi_text.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/private_profile.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace velmark {

bool IsValidUtf8(std::string_view value) {
  size_t i = 0, n = value.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(value[k]); };
  while (i < n) {
    uint8_t c = byte(i);
    size_t extra = 0;
    // Bounds for the second byte, narrowed below for some lead bytes: E0 and F0 would otherwise
    // allow overlong forms, ED surrogates and F4 values past U+10FFFF. For example ED A0 80 fails,
    // as A0 is above 9F.
    uint8_t low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC0 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A three-byte sequence at i = 0 needs n of at least 3: with n = 2, 0 + 2 >= 2 rejects it
    // before any byte past the end is read.
    if (i + extra >= n) return false;  // truncated at the end
    uint8_t second = byte(i + 1);
    if (second < low || second > high) return false;
    for (size_t k = 2; k <= extra; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    i += extra + 1;
  }
  return true;
}

std::string ToValidUtf8(std::string_view value) {
  if (value.empty() || IsValidUtf8(value)) return std::string(value);
  auto converted = platform::CodePageToUtf8(platform::Machine().ansi_code_page, value);
  // The conversion is checked again, so each result of this function passes IsValidUtf8.
  if (converted && IsValidUtf8(*converted)) return *converted;
  return "Invalid UTF-8 String";
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t NowSeconds() { return NowMs() / 1000; }

std::string NewLogId() {
  platform::Guid g = platform::NewGuid();
  if (g.IsZero()) return "";
  return platform::GuidDigits(g);
}

const std::string& ExecutableName() {
  // The language runs this initialiser once even when several threads call first, and the returned
  // reference stays valid while the static lives.
  static const std::string name = [] {
    std::string path = platform::ModuleFileName();
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
  }();
  return name;
}

std::string RoamingSubfolder(std::string_view sub) {
  std::string folder = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData);
  // Empty means the folder could not be found or created; callers have to test for it before
  // appending a file name. On success the path ends in a backslash.
  if (folder.empty()) return "";
  if (folder.back() != '\\') folder += '\\';
  folder += "Lumacor\\" + std::string(sub) + "\\";
  if (!platform::CreateDirectories(folder)) return "";
  return folder;
}

ProfileCache& ProfileCache::Get() {
  // Never destroyed, so code running at process exit can still use it.
  static ProfileCache* cache = new ProfileCache;
  return *cache;
}

std::string ProfileCache::Lookup(const std::string& path, const std::string& section,
                                 const std::string& key, const std::string& default_value) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& keys = values_[path][section];
  auto it = keys.find(key);
  if (it != keys.end()) return it->second;
  std::string value = platform::GetPrivateProfileString(section, key, default_value, path);
  // Whatever the read returned is cached, a default included: a later Lookup of the key with
  // another default still gets the first one.
  keys[key] = value;
  return value;
}

std::string ProfileCache::Reload(const std::string& path, const std::string& section,
                                 const std::string& key, const std::string& default_value) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string value = platform::GetPrivateProfileString(section, key, default_value, path);
  // Replaces the cached value but leaves dirty_ alone, so a value stored earlier is still written
  // by the next Flush.
  values_[path][section][key] = value;
  return value;
}

void ProfileCache::Store(const std::string& path, const std::string& section,
                         const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  values_[path][section][key] = value;
  // Marks the value for Flush; values_ alone would serve later lookups but never reach the file.
  dirty_[path][section][key] = value;
}

void ProfileCache::Flush() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [path, sections] : dirty_) {
    // Creates a closed entry for a path seen for the first time, which the next step then opens.
    platform::File& file = open_files_[path];
    if (!file.IsOpen())
      file = platform::File::Open(path, platform::File::Access::kReadWrite,
                                  platform::File::Disposition::kOpenAlways);
    for (const auto& [section, keys] : sections)
      for (const auto& [key, value] : keys) {
        if (!file.IsOpen() || !platform::WritePrivateProfileString(section, key, value, file)) {
          file = platform::File();  // opened again next time
        }
      }
  }
  dirty_.clear();
}

void ProfileCache::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  // Values stored but not yet flushed are dropped as well.
  values_.clear();
  dirty_.clear();
  open_files_.clear();
}

}  // namespace velmark
