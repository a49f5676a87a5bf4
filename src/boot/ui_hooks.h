// Start-up's calls into the UI kit and the windows: the kit's resources, the message box that
// refuses a second installer, and bringing the running installer's window to the front. Without a
// display the box cannot be shown and start-up goes on as if it had been closed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace boot {

// Resource type and id of the zip that holds the windows' layouts and pictures.
inline constexpr char kUiResourceType[] = "ZIPRES";
inline constexpr int kUiResourceId = 102;

// Gives the kit the executable's folder as its resource path and, when there is one, the zip
// resource (not copied: the resource stays mapped for the life of the process).
void PrepareUiKit(std::string_view executable_folder,
                  std::optional<std::span<const uint8_t>> resource_zip);

// The modal message box "another installer runs" without a parent window; returns when closed.
void ShowAnotherInstallerMessage();
// Finds the top-level window of class "zenvora_install" (the other installer's) and shows it.
void ShowRunningInstallerWindow();

}  // namespace boot
