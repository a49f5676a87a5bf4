// The UI backend on Win32: windows (win32_window_win.cc) and the UI thread's loop. A hidden
// message-only window of the UI thread receives posted tasks and timers, so they run in any
// message loop of the thread (the kit's nested ones, the system's move loop and dialogs) in the
// order they were posted, as GLib's idle sources do on Linux.
#include <shobjidl.h>

#include <map>
#include <mutex>

#include "platform/ui/toolkit/toolkit_module.h"
#include "platform/ui/toolkit/win32_window_win.h"
#include "platform/ui/window_finder.h"
#include "platform/win32_util_win.h"

namespace platform::ui {
namespace {

constexpr wchar_t kMessageClass[] = L"ZenvoraUiMessages";
constexpr UINT kRunTask = WM_APP + 1;  // lParam: a heap std::function<void()>, run once and freed

// Per-monitor DPI awareness (version 2: the system also scales the non-client parts and dialogs)
// where the system has it, else the system DPI awareness of Windows 7. Once per process, before the
// first window.
void MakeProcessDpiAware() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    using SetContext = BOOL WINAPI(HANDLE);
    auto* set_context = reinterpret_cast<SetContext*>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set_context &&
        set_context(reinterpret_cast<HANDLE>(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)))
      return;
    ::SetProcessDPIAware();
  });
}

// Releases a COM interface when it goes.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

class Win32Backend : public UiBackend {
 public:
  Win32Backend(std::shared_ptr<GdiplusSession> gdiplus, std::wstring scope_property)
      : gdiplus_(std::move(gdiplus)), scope_property_(std::move(scope_property)) {
    // The folder dialog needs a single-threaded apartment on the UI thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialized_ = SUCCEEDED(com);
    messages_ = ::CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~Win32Backend() override {
    {
      // Posts from other threads stop here; those still queued are freed unrun.
      std::lock_guard lock(post_mutex_);
      closed_ = true;
    }
    MSG message;
    while (::PeekMessageW(&message, messages_, kRunTask, kRunTask, PM_REMOVE))
      delete reinterpret_cast<std::function<void()>*>(message.lParam);
    for (auto& [id, tick] : timers_) ::KillTimer(messages_, id);
    ::DestroyWindow(messages_);
    if (com_initialized_) ::CoUninitialize();
  }

  bool ok() const { return messages_ != nullptr; }

  static bool RegisterMessageClass() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = MessageProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kMessageClass;
    return ::RegisterClassExW(&window_class) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params,
                                                   WindowEvents* events) override {
    auto window = std::make_unique<Win32Window>(params, events, gdiplus_, scope_property_);
    if (!window->Hwnd()) return nullptr;
    return window;
  }

  bool Post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    std::lock_guard lock(post_mutex_);
    if (closed_ || !::PostMessageW(messages_, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) {
      delete heap;
      return false;
    }
    return true;
  }

  void RunUntil(const std::function<bool()>& done) override {
    while (!done()) {
      MSG message;
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        // The program is ending: outer loops must see the quit too.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      if (got < 0) return;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  uint64_t StartTimer(uint32_t interval_ms, std::function<void()> tick) override {
    const uint64_t id = ++next_timer_;
    timers_[id] = std::move(tick);
    ::SetTimer(messages_, static_cast<UINT_PTR>(id), interval_ms, nullptr);
    return id;
  }

  void StopTimer(uint64_t id) override {
    if (timers_.erase(id)) ::KillTimer(messages_, static_cast<UINT_PTR>(id));
  }

  std::optional<std::string> BrowseForFolder(NativeWindow* owner) override {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog.p))))
      return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    HWND parent = owner ? static_cast<Win32Window*>(owner)->Hwnd() : nullptr;
    if (FAILED(dialog->Show(parent))) return std::nullopt;  // cancelled, or no dialog
    ComPtr<IShellItem> item;
    wchar_t* path = nullptr;
    if (FAILED(dialog->GetResult(&item.p)) ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
      return std::nullopt;
    std::string chosen = win32::Narrow(path);
    ::CoTaskMemFree(path);
    return chosen;
  }

 private:
  static LRESULT CALLBACK MessageProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Win32Backend*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kRunTask) {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(l));
      (*task)();
      return 0;
    }
    if (message == WM_TIMER && self) {
      auto it = self->timers_.find(static_cast<uint64_t>(w));
      if (it == self->timers_.end()) return 0;
      auto tick = it->second;  // the tick may stop its own timer
      tick();
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, w, l);
  }

  std::shared_ptr<GdiplusSession> gdiplus_;
  const std::wstring scope_property_;
  HWND messages_ = nullptr;
  bool com_initialized_ = false;
  std::mutex post_mutex_;
  bool closed_ = false;
  std::map<uint64_t, std::function<void()>> timers_;
  uint64_t next_timer_ = 0;
};

// A top-level window can be made: false without a desktop to show it on (Wine without an X
// display makes message-only windows but no others).
bool CanMakeWindows() {
  HWND probe = ::CreateWindowExW(0, kMessageClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

}  // namespace

}  // namespace platform::ui

extern "C" platform::ui::UiBackend* ZenvoraToolkitCreateDisplayBackend(const char* machine_tag,
                                                                       ZenvoraResourceFinder) {
  using namespace platform::ui;
  MakeProcessDpiAware();
  if (!Win32Backend::RegisterMessageClass() || !CanMakeWindows()) return nullptr;
  auto gdiplus = GdiplusSession::Acquire();
  if (!gdiplus) return nullptr;
  const std::string tag = machine_tag ? machine_tag : "";
  auto* backend = new Win32Backend(
      std::move(gdiplus),
      tag.empty() ? std::wstring() : platform::win32::Wide(kScopePropertyPrefix + tag));
  if (!backend->ok()) {
    delete backend;
    return nullptr;
  }
  return backend;
}
