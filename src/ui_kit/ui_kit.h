// The kit's process-wide settings: where layouts and pictures come from (the zip resource held in
// memory, else files under the resource folder) and which window backend the windows use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window_backend.h"

namespace ui_kit {

// The windows' icon among the executable's resources (each backend reads it its own way).
inline constexpr int kIconResourceId = 101;

// The zip's bytes are not copied: they must stay valid for the life of the process.
void SetResourceZip(std::span<const uint8_t> zip);
// A Windows folder; files not in the zip are read from it.
void SetResourcePath(std::string folder);
// A file of the resources by its name ("img/a.png"; "\" and "/" alike, case ignored).
std::optional<std::vector<uint8_t>> LoadResource(std::string_view name);

// The backend every window of the process uses: the one set, else the host's display (created on
// first use); nothing when there is no display.
platform::ui::UiBackend* Backend();
// Replaces the backend (tests: the headless one). Windows of the old backend must be gone.
void SetBackend(std::unique_ptr<platform::ui::UiBackend> backend);

}  // namespace ui_kit
