// Top-level windows by class name. Without a test scope the lookup is FindWindowW's: the whole
// desktop. Inside a scope it keeps only the windows that carry the scope's property, as the Linux
// lookup keeps the windows that name its machine root.
#include <windows.h>

#include "platform/ui/window_finder.h"
#include "platform/win32_util_win.h"

namespace platform::ui {
namespace {

struct Search {
  std::wstring class_name;
  std::wstring property;
  HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM l) {
  auto* search = reinterpret_cast<Search*>(l);
  wchar_t name[257] = L"";
  const int n = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
  if (n <= 0 || std::wstring_view(name, n) != search->class_name) return TRUE;
  if (!::GetPropW(window, search->property.c_str())) return TRUE;
  search->found = window;
  return FALSE;  // EnumWindows goes from the top of the Z order: the topmost match wins
}

}  // namespace

std::optional<WindowHandle> FindTopLevelWindow(std::string_view class_name) {
  const std::string scope = win32::ScopeId();
  HWND window = nullptr;
  if (scope.empty()) {
    window = ::FindWindowW(win32::Wide(class_name).c_str(), nullptr);
  } else {
    Search search{win32::Wide(class_name), win32::Wide(kScopePropertyPrefix + scope)};
    ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    window = search.found;
  }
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
