#include "boot/ui_hooks.h"

namespace boot {

void PrepareUiKit(std::string_view /*executable_folder*/,
                  std::optional<std::span<const uint8_t>> /*resource_zip*/) {}

void ShowAnotherInstallerMessage() {}

void ShowRunningInstallerWindow() {}

}  // namespace boot
