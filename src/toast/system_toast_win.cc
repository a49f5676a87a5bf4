// The toast on Windows: the system's toast manager (Windows 8 and later), reached through the
// Windows Runtime. combase.dll is taken at run time because Windows 7 has none; there, and on a
// system without the manager (Wine), the initialisation fails and every toast logs that.
// The few interfaces used are declared here by their identifiers and method order, since the
// toolchain's headers lack the notification ones; only the methods called are named.
#include <inspectable.h>
#include <roapi.h>
#include <shobjidl.h>
#include <windows.h>
#include <winstring.h>

#include <mutex>
#include <string_view>

#include "log/logger.h"
#include "platform/process.h"
#include "platform/win32_util_win.h"
#include "toast/system_toast.h"
#include "toast/toast_shortcut.h"
#include "toast/toast_xml.h"

namespace system_toast {
namespace {

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content,
                                                            IInspectable** toast) = 0;
};
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* toast) = 0;
};
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id,
                                                              IToastNotifier** notifier) = 0;
};

constexpr GUID kIidXmlDocumentIO = {
    0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};
constexpr GUID kIidXmlDocument = {
    0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};
constexpr GUID kIidToastNotificationFactory = {
    0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};
constexpr GUID kIidToastNotificationManagerStatics = {
    0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};

constexpr wchar_t kManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
constexpr wchar_t kToastClass[] = L"Windows.UI.Notifications.ToastNotification";
constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";

// The Windows Runtime's entry points in combase.dll.
struct Runtime {
  HRESULT(WINAPI* initialize)(RO_INIT_TYPE) = nullptr;
  void(WINAPI* uninitialize)() = nullptr;
  HRESULT(WINAPI* create_string)(PCNZWCH, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* delete_string)(HSTRING) = nullptr;
  HRESULT(WINAPI* get_factory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* activate)(HSTRING, IInspectable**) = nullptr;
};

template <typename F>
bool Take(HMODULE module, const char* name, F& entry) {
  entry = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return entry != nullptr;
}

const Runtime* TheRuntime() {
  static const Runtime* runtime = []() -> const Runtime* {
    HMODULE combase = ::LoadLibraryW(L"combase.dll");
    if (combase == nullptr) return nullptr;
    static Runtime r;
    bool all = Take(combase, "RoInitialize", r.initialize) &&
               Take(combase, "RoUninitialize", r.uninitialize) &&
               Take(combase, "WindowsCreateString", r.create_string) &&
               Take(combase, "WindowsDeleteString", r.delete_string) &&
               Take(combase, "RoGetActivationFactory", r.get_factory) &&
               Take(combase, "RoActivateInstance", r.activate);
    return all ? &r : nullptr;
  }();
  return runtime;
}

template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

class RuntimeString {
 public:
  RuntimeString(const Runtime& runtime, std::wstring_view text) : runtime_(runtime) {
    if (FAILED(runtime.create_string(text.data(), static_cast<UINT32>(text.size()), &value_)))
      value_ = nullptr;
  }
  ~RuntimeString() {
    if (value_ != nullptr) runtime_.delete_string(value_);
  }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  HSTRING get() const { return value_; }
  bool ok() const { return value_ != nullptr; }

 private:
  const Runtime& runtime_;
  HSTRING value_ = nullptr;
};

// The calling thread joins the runtime's multi-threaded apartment for the call, unless it has an
// apartment already.
class Apartment {
 public:
  explicit Apartment(const Runtime& runtime) : runtime_(runtime) {
    joined_ = SUCCEEDED(runtime.initialize(RO_INIT_MULTITHREADED));
  }
  ~Apartment() {
    if (joined_) runtime_.uninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  const Runtime& runtime_;
  bool joined_ = false;
};

bool ManagerAvailable(const Runtime& runtime) {
  Apartment apartment(runtime);
  RuntimeString name(runtime, kManagerClass);
  Com<IToastNotificationManagerStatics> manager;
  return name.ok() &&
         SUCCEEDED(runtime.get_factory(name.get(), kIidToastNotificationManagerStatics,
                                       manager.OutVoid())) &&
         manager.get() != nullptr;
}

bool Show(const Runtime& runtime, const std::string& first_line, const std::string& second_line) {
  Apartment apartment(runtime);
  std::wstring xml = platform::win32::Wide(internal::ToastXml(first_line, second_line));
  RuntimeString xml_text(runtime, xml);
  RuntimeString document_class(runtime, kXmlDocumentClass);
  RuntimeString toast_class(runtime, kToastClass);
  RuntimeString manager_class(runtime, kManagerClass);
  std::wstring id = platform::win32::Wide(ApplicationName());
  RuntimeString app_id(runtime, id);
  if (!xml_text.ok() || !document_class.ok() || !toast_class.ok() || !manager_class.ok() ||
      !app_id.ok())
    return false;

  Com<IInspectable> instance;
  Com<IXmlDocumentIO> loader;
  Com<IInspectable> document;
  if (FAILED(runtime.activate(document_class.get(), instance.Out())) ||
      FAILED(instance->QueryInterface(kIidXmlDocumentIO, loader.OutVoid())) ||
      FAILED(loader->LoadXml(xml_text.get())) ||
      FAILED(instance->QueryInterface(kIidXmlDocument, document.OutVoid())))
    return false;

  Com<IToastNotificationFactory> factory;
  Com<IInspectable> toast;
  if (FAILED(runtime.get_factory(toast_class.get(), kIidToastNotificationFactory,
                                 factory.OutVoid())) ||
      FAILED(factory->CreateToastNotification(document.get(), toast.Out())))
    return false;

  Com<IToastNotificationManagerStatics> manager;
  Com<IToastNotifier> notifier;
  return SUCCEEDED(runtime.get_factory(manager_class.get(), kIidToastNotificationManagerStatics,
                                       manager.OutVoid())) &&
         SUCCEEDED(manager->CreateToastNotifierWithId(app_id.get(), notifier.Out())) &&
         SUCCEEDED(notifier->Show(toast.get()));
}

std::once_flag g_init_once;
bool g_initialized = false;

void InitializeOnce() {
  std::string name = ApplicationName();
  if (name.empty()) return;
  ShortcutMaker maker = internal::CurrentShortcutMaker();
  if (maker != nullptr && !maker(ShortcutPath(), platform::ModuleFileName(), name)) return;
  // The installer's windows group under the same id on the taskbar.
  ::SetCurrentProcessExplicitAppUserModelID(platform::win32::Wide(name).c_str());
  const Runtime* runtime = TheRuntime();
  g_initialized = runtime != nullptr && ManagerAvailable(*runtime);
}

}  // namespace

void ShowToast(const std::string& first_line, const std::string& second_line) {
  std::call_once(g_init_once, InitializeOnce);
  if (!g_initialized) {
    ZLOG("WinToast::initialize fail");
    return;
  }
  if (!Show(*TheRuntime(), first_line, second_line)) ZLOG("showToast fail");
}

}  // namespace system_toast
