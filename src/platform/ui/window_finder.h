// FindWindow and ShowWindow for top-level windows of this machine: windows whose class is the
// window class name and that name this machine's root (two machines on one display never see each
// other's windows). On Windows the machine is the system; the windows of a test scope carry the
// scope's property and a lookup inside a scope sees only them.
#pragma once

#include <optional>
#include <string_view>

#include "platform/ui/window_backend.h"

namespace platform::ui {

// The property that names the machine root of a window.
inline constexpr char kMachineProperty[] = "_ZENVORA_MACHINE_ROOT";
// On Windows, the window property (SetPropW) of a test scope's windows: this prefix and the
// scope's id.
inline constexpr char kScopePropertyPrefix[] = "ZenvoraTestScope:";
// The client message that asks a kit window to show itself normally.
inline constexpr char kShowNormalMessage[] = "_ZENVORA_SHOW_NORMAL";

// Nothing when there is no display or no such window.
std::optional<WindowHandle> FindTopLevelWindow(std::string_view class_name);
// Shows the window normally (restored, mapped) and raises it. False when it cannot.
bool ShowWindowNormal(WindowHandle window);

}  // namespace platform::ui
