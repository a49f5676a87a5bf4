/*
 * Holds independent helpers that keep no state between calls. Most of the logic sits in
 * BuildCommandLine, which escapes values through ReplaceAll, and in ReadStoreSetting, which
 * prefers the registry over kStoreDefaults.
 */
#include "state/utilities.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/files.h"
#include "platform/system_info.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace state {
namespace {

// Defaults of the store's settings, used when a value is absent.
constexpr std::array<std::pair<std::string_view, int32_t>, 10> kStoreDefaults = {{
    {"ZenvoraUpgradeOption", 1},
    {"NotificationOption", 1},
    {"AppStoreCloseOption", 0},
    {"BossKey", 0},
    {"BossKeyHideTaskbarTray", 0},
    {"CreateAppShortcut", 1},
    {"AutoSilentUpdate", 1},
    {"AppNotification", 1},
    {"DefaultReplaceLocalApk", 1},
    {"PreDownloadSwitch", 1},
}};

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // Stepping past the inserted text keeps it from being matched again; doubling backslashes would
  // otherwise never end. An empty `from` would match at every position, so callers must not pass
  // one.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

bool EnsureFolder(std::string_view path) {
  return platform::PathExists(path) || platform::CreateDirectories(path);
}

std::string NewGuidString() { return platform::GuidDigits(platform::NewGuid()); }

bool IsWindows7() {
  platform::NtVersion v = platform::NtVersionNumbers();
  return v.major == 6 && v.minor == 1;
}

std::string BuildCommandLine(const std::map<std::string, std::string>& options) {
  std::string text;
  for (const auto& [key, value] : options) {
    text += fmt::format("--{} ", key);
    if (value.empty()) {
      text += "\"\" ";
    } else {
      // Backslashes are doubled first, since the other order would also double those added before
      // quotes. The value a\b"c becomes a\\b\"c.
      std::string escaped = ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "\"", "\\\"");
      text += fmt::format("\"{}\" ", escaped);
    }
  }
  return text;
}

int32_t ReadStoreSetting(std::string_view name) {
  int32_t value = 0;
  for (const auto& [setting, fallback] : kStoreDefaults) {
    // A name missing from the table keeps 0 as its default.
    if (setting == name) value = fallback;
  }
  auto stored = ReadRegQword(RegRoot::kCurrentUser, ProductPaths::Get().StoreSettingsKey(), name);
  return stored ? static_cast<int32_t>(*stored) : value;
}

}  // namespace state
