#include "global_config/global_config.h"

#include <fmt/format.h>

#include "env/disk_facts.h"
#include "global_config/app_id.h"
#include "global_config/install_trailer.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win_path.h"
#include "state/oem_counter.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace param {
namespace {

// False, with one line saying why, for an app id that is not a plain name: nothing may build a
// path from it, so the configuration never holds it.
bool CheckAppId(std::string_view id, std::string_view source) {
  std::optional<std::string_view> refusal = AppIdRefusal(id);
  if (!refusal) return true;
  ZLOG("app id refused: {:?} ({}) {}", id, source, *refusal);
  return false;
}

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  static GlobalConfig instance;
  return instance;
}

void GlobalConfig::ParseArguments(const std::vector<std::string>& args) {
  options = ParseCommandLine(args);
}

void GlobalConfig::Init(std::string_view executable_path) {
  InitInstallConfig(executable_path);
  InitPaths();
  ParseCmd();
  ZLOG("install version: {}", version.value_or(""));
  // What an installed product already knows is not overwritten by a later installer copy.
  if (IsProductInstalled()) return;
  const state::ProductPaths& paths = state::ProductPaths::Get();
  ZLOG("set channel id: {}", channel_id.value_or(0));
  state::WriteRegQword(state::RegRoot::kLocalMachine, paths.ProductKey(), "ChannelId",
                       RegistryChannelId());
  if (paths.StoredClientType() == -1) paths.WriteClientType(client_type.value_or(-1));
  state::WriteRegString(state::RegRoot::kLocalMachine, paths.ProductKey(), "InstallSource",
                        install_source);
}

void GlobalConfig::InitPaths() {
  constexpr uint64_t kInstallDriveMinGib = 20;
  env::DiskMap map = env::BuildDiskMap();
  std::optional<env::RecommendedDrive> recommended = env::FindRecommendedSsd(map, true);
  // The disk scan lists every volume of a solid-state disk; the configuration keeps those that
  // pass the same filter as the recommendation (NTFS or ReFS, not USB), where a folder may go.
  solid_state_drives.clear();
  for (char letter : map.solid_state_letters) {
    if (env::IsNtfsOrRefs(letter) && !env::IsUsbVolume(letter))
      solid_state_drives.push_back(letter);
  }

  char data_drive = env::LargestDataDrive().letter;
  char install_drive = data_drive;
  if (recommended && recommended->free_gib > kInstallDriveMinGib) {
    install_drive = recommended->letter;
    recommended_drive = recommended->letter;
  }
  install_directory =
      fmt::format("{}:\\Program Files\\{}\\{}", install_drive, "Lumacor", "Zenvora");
  data_directory = fmt::format("{}:\\{}", data_drive, "ZenvoraData");
  download_directory = platform::JoinPath(data_directory, "Component");
  ZLOG("install directory: {} data directory: {}", install_directory, data_directory);
}

void GlobalConfig::InitInstallConfig(std::string_view executable_path) {
  if (options.from_source) {
    // The round trip through UTF-16 replaces what is not UTF-8, as the Windows conversion does.
    install_source = platform::Utf16ToUtf8(platform::Utf8ToUtf16(*options.from_source));
    source_text = install_source;
  } else {
    ReadInstallConfig(executable_path);
  }
  ZLOG("install source: {}", install_source);

  InstallJson parsed;
  std::string error;
  if (ParseInstallJson(install_source, parsed, error)) {
    static_cast<InstallJson&>(*this) = std::move(parsed);
  } else {
    ZLOG("parse install json failed: {} raw: {}", error, install_source);
  }
  if (!CheckAppId(app_id.value_or(""), "install JSON")) app_id = "";  // as if the key were absent

  if (carousel_image_url) {
    for (const std::string& url : *carousel_image_url) carousel_items.push_back({false, url, ""});
  }

  // The store's protocol text is taken out of the source that is stored and reported.
  const std::string& protocol = client_pseudo_protocol.value_or("");
  if (!protocol.empty()) {
    size_t at = install_source.find(protocol);
    if (at != std::string::npos) {
      install_source.erase(at, protocol.size());
      source_text = install_source;
    }
  }
}

void GlobalConfig::ReadInstallConfig(std::string_view executable_path) {
  platform::File file = platform::File::Open(executable_path, platform::File::Access::kRead,
                                             platform::File::Disposition::kOpenExisting);
  std::optional<uint64_t> size = file.IsOpen() ? file.Size() : std::nullopt;
  EmbeddedBlock block =
      ReadEmbeddedBlock(size, [&file](uint64_t offset, void* buffer, size_t count) {
        return file.ReadAt(offset, buffer, count);
      });
  switch (block.status) {
    case BlockStatus::kNoSize:
      ZLOG("GetFileSizeEx failed.");
      return;
    case BlockStatus::kNoTrailer:
      ZLOG("ReadFile read magic block failed.");
      return;
    case BlockStatus::kBadMagic:
      ZLOG("compare magic failed.");
      return;
    case BlockStatus::kBlockUnreadable:
      ZLOG("ReadFile failed.");
      return;
    case BlockStatus::kMd5Mismatch:
      ZLOG("install json md5 mismatch");
      return;
    case BlockStatus::kOk:
      break;
  }
  install_source = std::move(block.text);
  source_text = install_source;
}

void GlobalConfig::ParseCmd() {
  const CommandLineOptions& o = options;
  if (o.force_channel) {
    ZLOG("[ForceChannel][Origin]:{} [Force]: {}", channel_id.value_or(0), *o.force_channel);
    channel_id = *o.force_channel;
  }
  if (o.pullup_type) pullup_type = *o.pullup_type;
  if (o.mode) install_mode = *o.mode;
  if (o.show_install_tips) show_install_tips = *o.show_install_tips != 0;
  if (o.disable_self_update) disable_self_update = *o.disable_self_update != 0;
  if (o.full_install) full_install = *o.full_install != 0;
  if (o.auto_start_market) auto_start_market = *o.auto_start_market;
  if (o.client_type) client_type = *o.client_type;
  if (o.create_desktop_link) create_desktop_link = *o.create_desktop_link;
  if (o.create_start_menu_link) create_start_menu_link = *o.create_start_menu_link;
  if (o.show_tray_icon) show_tray_icon = *o.show_tray_icon;
  if (o.app_id) {
    if (CheckAppId(*o.app_id, "option app-id")) {
      app_id = *o.app_id;
    } else {
      options.app_id.reset();  // counts as not given, as a value that does not convert does
    }
  }
  if (o.app_install_mode) install_priority = *o.app_install_mode;
  if (o.pseudo_protocol) client_pseudo_protocol = *o.pseudo_protocol;
  if (o.download_directory) download_directory = *o.download_directory;
  if (o.engine_type) engine_type = *o.engine_type;
  if (o.install_action) install_action = *o.install_action;
  if (o.install_ui) install_ui = *o.install_ui;
  if (o.sdk_product) sdk_product = *o.sdk_product;
  ZLOG("[PullupType]: {} [InstallMode]: {}", pullup_type.value_or(0), install_mode.value_or(0));
}

namespace {

// The main component's files exist as soon as its setup program has run, long before the install
// job ends; an install killed after that point must not count as installed, or no later run would
// ever complete it. The job's last registry write, after the product's "Version", the uninstall
// entry and the autostart switches, is its bit in the product's "OemCounter"; a failed job removes
// the product key again.
bool InstallFinished() {
  const std::string& product_key = state::ProductPaths::Get().ProductKey();
  uint64_t counter =
      state::ReadRegQword(state::RegRoot::kLocalMachine, product_key, "OemCounter").value_or(0);
  return !state::ReadRegString(state::RegRoot::kLocalMachine, product_key, "Version", "").empty() &&
         (counter & state::OemCounter::KindBit("crv")) != 0;
}

}  // namespace

bool GlobalConfig::IsProductInstalled() const {
  // Worked out once, on the main thread during start-up, before other threads read it.
  if (!installed_) {
    const state::ProductPaths& paths = state::ProductPaths::Get();
    installed_ = false;
    if (paths.ComponentVersion(state::kComponentZenvora) != "1.0.0.0") {
      std::string folder = paths.ComponentFolder(state::kComponentZenvora);
      installed_ = platform::GetFileAttributes(platform::JoinPath(folder, "ZenvoraStore.exe")) &&
                   platform::GetFileAttributes(platform::JoinPath(folder, "Zenvora.exe")) &&
                   InstallFinished();
    }
  }
  return *installed_;
}

bool GlobalConfig::IsAppMode() const {
  constexpr std::string_view kSdkInstallPrefix = "com.pccrvsdk.install.";
  const std::string& id = app_id.value_or("");
  return !id.empty() && id.compare(0, kSdkInstallPrefix.size(), kSdkInstallPrefix) != 0 &&
         (!app_pullup_type || *app_pullup_type != 2);
}

bool GlobalConfig::IsStartedBySdk() const { return source_trace.value_or("") == "PccrvSdk"; }

uint64_t GlobalConfig::RegistryChannelId() const { return channel_id.value_or(0) & 0xFFFFFFFFu; }

}  // namespace param
