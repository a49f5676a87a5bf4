// Top-level windows by class name, as the system keeps them. A test scope's windows are not told
// apart from the machine's: on Windows a machine is the whole system.
#include <windows.h>

#include "platform/ui/window_finder.h"
#include "platform/win32_util_win.h"

namespace platform::ui {

std::optional<WindowHandle> FindTopLevelWindow(std::string_view class_name) {
  HWND window = ::FindWindowW(win32::Wide(class_name).c_str(), nullptr);
  if (window == nullptr) return std::nullopt;
  return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(window));
}

bool ShowWindowNormal(WindowHandle handle) {
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  if (!::IsWindow(window)) return false;
  ::ShowWindow(window, SW_SHOWNORMAL);
  // The foreground rules let a process that is not in front only ask; the window flashes then.
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace platform::ui
