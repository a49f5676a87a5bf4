// The front end that drives the install job: the silent one, the app-install window or the main
// window, chosen from the configuration, and the run of it on the main thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace boot {

enum class FrontEndKind { kSilent, kSdkWindow, kInstallWindow };

std::string_view FrontEndName(FrontEndKind kind);  // "InstallSilent", "SdkWindow", "InstallWindow"

// Install mode 2 is silent; otherwise install_ui 1 selects the app-install window, anything else
// the main window.
FrontEndKind ChooseFrontEnd(int32_t install_mode, int32_t install_ui);

// Creates the front end of `kind`, hands it a new install job and runs its Exec until the front
// end has finished; the outcome is left in the configuration's error state.
void RunFrontEnd(FrontEndKind kind);

}  // namespace boot
