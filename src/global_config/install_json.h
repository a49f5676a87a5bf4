// The install JSON: the members an installer copy carries at its end, each optional and each given
// its default on construction. Flags are 32-bit integers used as booleans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace param {

struct InstallJson {
  std::optional<uint64_t> channel_id = 2000;
  std::optional<uint64_t> build_id = 0;
  std::optional<std::string> source_trace = "";
  std::optional<std::string> version = "1.0.0.0";
  std::optional<int32_t> client_type = -1;
  std::optional<std::string> zenvora_main_version = "1.0.0.0";
  std::optional<int32_t> app_type = 0;
  std::optional<std::string> app_id = "";
  std::optional<std::string> display_name = "";
  std::optional<int32_t> auto_start_market = 1;
  std::optional<int32_t> create_desktop_link = 1;
  std::optional<int32_t> create_start_menu_link = 1;
  std::optional<int32_t> create_service = 1;
  std::optional<int32_t> show_tray_icon = 1;
  std::optional<std::string> client_pseudo_protocol = "";
  std::optional<std::vector<std::string>> carousel_image_url = std::vector<std::string>{};
  std::optional<int32_t> install_mode = 0;
  std::optional<int32_t> pullup_type = 1;
  std::optional<int32_t> app_pullup_type = 0;
  std::optional<int32_t> install_priority = 0;
};

// Reads `text` over the defaults in `out`. A key that is absent keeps its default; other keys are
// ignored. On text that is not a JSON object, or a key of the wrong type, returns false with the
// JSON library's style of message in `error`, and `out` is left unchanged: nothing of the text is
// applied then.
//   number:            integer, unsigned or floating-point (truncated); nothing else
//   number or boolean: the flags; true gives 1
//   string, array of strings
bool ParseInstallJson(std::string_view text, InstallJson& out, std::string& error);

}  // namespace param
