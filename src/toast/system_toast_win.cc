// The toast on Windows: the notification service is the system's toast manager, reached through
// its activation factory. Showing a toast through it is not built yet, so a system that has the
// manager gets "showToast fail" for each toast and one without it (Wine) the initialisation
// failure; either way the caller only logs and goes on.
#include <roapi.h>
#include <windows.h>
#include <winstring.h>

#include <mutex>

#include "log/logger.h"
#include "platform/process.h"
#include "toast/system_toast.h"
#include "toast/toast_shortcut.h"

namespace system_toast {
namespace {

std::once_flag g_init_once;
bool g_initialized = false;

// {00000035-0000-0000-C000-000000000046}
constexpr GUID kIidActivationFactory = {
    0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// combase.dll's functions, taken at run time: it is absent before Windows 8.
bool ToastManagerAvailable() {
  HMODULE combase = ::LoadLibraryW(L"combase.dll");
  if (combase == nullptr) return false;
  using CreateString = HRESULT(WINAPI*)(PCNZWCH, UINT32, HSTRING*);
  using DeleteString = HRESULT(WINAPI*)(HSTRING);
  using GetFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  auto create = reinterpret_cast<CreateString>(
      reinterpret_cast<void*>(::GetProcAddress(combase, "WindowsCreateString")));
  auto remove = reinterpret_cast<DeleteString>(
      reinterpret_cast<void*>(::GetProcAddress(combase, "WindowsDeleteString")));
  auto factory_of = reinterpret_cast<GetFactory>(
      reinterpret_cast<void*>(::GetProcAddress(combase, "RoGetActivationFactory")));
  if (create == nullptr || remove == nullptr || factory_of == nullptr) return false;
  static constexpr wchar_t kClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
  HSTRING name = nullptr;
  if (FAILED(create(kClass, static_cast<UINT32>(std::size(kClass) - 1), &name))) return false;
  IUnknown* factory = nullptr;
  HRESULT result = factory_of(name, kIidActivationFactory, reinterpret_cast<void**>(&factory));
  remove(name);
  if (FAILED(result) || factory == nullptr) return false;
  factory->Release();
  return true;
}

void InitializeOnce() {
  std::string name = ApplicationName();
  ShortcutMaker maker = internal::CurrentShortcutMaker();
  if (maker != nullptr && !maker(ShortcutPath(), platform::ModuleFileName(), name)) return;
  g_initialized = ToastManagerAvailable();
}

}  // namespace

void ShowToast(const std::string&, const std::string&) {
  std::call_once(g_init_once, InitializeOnce);
  if (!g_initialized) {
    ZLOG("WinToast::initialize fail");
    return;
  }
  ZLOG("showToast fail");
}

}  // namespace system_toast
