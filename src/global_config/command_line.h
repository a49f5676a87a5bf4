// The installer's options: "--name=value" or "--name value", long names only. Nothing is required,
// unknown options and stray arguments are ignored, a repeated option keeps its last value, and a
// value that does not convert to the option's type leaves that option (and only it) unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace param {

struct CommandLineOptions {
  std::optional<uint64_t> force_channel;
  std::optional<int32_t> mode;
  std::optional<int32_t> pullup_type;
  std::optional<int32_t> show_install_tips;
  std::optional<int32_t> disable_self_update;
  std::optional<int32_t> full_install;
  std::optional<int32_t> auto_start_market;
  std::optional<int32_t> client_type;
  std::optional<int32_t> create_desktop_link;
  std::optional<int32_t> create_start_menu_link;
  std::optional<int32_t> show_tray_icon;
  std::optional<int32_t> engine_type;
  std::optional<int32_t> install_action;
  std::optional<int32_t> install_ui;
  std::optional<int32_t> app_install_mode;
  std::optional<std::string> app_id;
  std::optional<std::string> from_source;
  std::optional<std::string> download_directory;
  std::optional<std::string> pseudo_protocol;
  std::optional<std::string> sdk_product;
};

// `args` is the whole argument vector, program name first.
CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);

}  // namespace param
