// The install configuration: the one process-wide record of what this installer run is to do (the
// install JSON carried at the end of the installer file, overridden by options) and of how the run
// ended (the error state that becomes the exit code).
//
// Built on the main thread before other threads start; afterwards each member has one writer (the
// job thread for the error state, the UI thread for the window flags), so there is no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "global_config/carousel_item.h"
#include "global_config/command_line.h"
#include "global_config/install_json.h"

namespace param {

struct GlobalConfig : InstallJson {
  static GlobalConfig& Instance();

  // The process arguments, program name first. Windows hands them to the constructor through
  // globals; here the process entry passes them before anything else runs.
  void ParseArguments(const std::vector<std::string>& args);

  // Completes the configuration at start-up: the install JSON, the default folders, the options,
  // "install version: {}", and, while the product is not installed, the product key's
  // "ChannelId", "ClientType" and "InstallSource". `executable_path` is the running installer.
  void Init(std::string_view executable_path);

  // The install JSON from the option "from-source" or from the block at the end of
  // `executable_path`, then applied over the defaults. An app id that is not a plain file name
  // (global_config/app_id.h) is refused with a log line and the default, no app, stays.
  void InitInstallConfig(std::string_view executable_path);
  // Reads the embedded block of `executable_path` into install_source; logs why when there is none.
  void ReadInstallConfig(std::string_view executable_path);
  // The default folders from the disk facts: install folder on the recommended solid-state
  // drive when it has more than 20 GiB free, else on the data drive; data and download folders on
  // the data drive.
  void InitPaths();
  // Applies the options that were given. An "app-id" that is not a plain file name is refused
  // with a log line and dropped from `options`, as if it had not been given.
  void ParseCmd();

  // The main component's registered version is not the default one and both of its programs are
  // in its folder. Decided once per configuration, then cached.
  bool IsProductInstalled() const;

  // A run started to install one mobile app.
  bool IsAppMode() const;
  bool IsStartedBySdk() const;
  // The channel id as the registry keeps it: its low 32 bits.
  uint64_t RegistryChannelId() const;

  CommandLineOptions options;
  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;

  int32_t error_code = 0;
  // The last install job failed and removed the product's keys; the run ends with them removed.
  bool product_keys_removed = false;
  int32_t detail_code_0 = 0;
  int32_t detail_code_1 = 0;
  int32_t detail_code_2 = 0;
  int32_t detail_code_3 = 0;
  std::string error_message;
  std::string error_message_1;
  std::string error_message_2;
  std::string current_component;

  char recommended_drive = 0;            // letter of the recommended solid-state drive, or 0
  std::vector<char> solid_state_drives;  // letters of the fixed solid-state drives that qualify
  std::string download_directory;
  std::string install_directory;
  std::string data_directory;

  bool agreement_accepted = false;
  std::vector<CarouselItem> carousel_items;
  bool desktop_link_touched = false;

  std::string sdk_product;
  int32_t install_ui = 0;
  int32_t engine_type = 0;
  int32_t install_action = 0;
  std::string install_source;  // the install JSON text as read
  std::string source_text;     // copy of install_source after the protocol text was taken out

  int64_t duration_time = 0;  // job run time, 100-nanosecond ticks
  int64_t start_time = 0;     // tick count when the job started, 100-nanosecond units

 private:
  mutable std::optional<bool> installed_;
};

}  // namespace param
