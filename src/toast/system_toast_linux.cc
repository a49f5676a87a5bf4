#include "toast/system_toast.h"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include <mutex>

#include "log/logger.h"
#include "platform/process.h"
#include "toast/toast_shortcut.h"

namespace system_toast {
namespace {

// A long toast stays 25 seconds, as the desktop shows a toast of long duration.
constexpr int kLongDurationMs = 25000;
// The sound theme's name of the default notification sound.
constexpr const char* kDefaultSound = "message-new-instant";

std::once_flag g_init_once;
bool g_initialized = false;

// The service is there when it answers who it is: a system without a notification service has
// no toast support, and that does not change within one run.
void InitializeOnce() {
  std::string name = ApplicationName();
  // The shortcut carrying the id comes first, as the desktop ties toasts to it.
  ShortcutMaker maker = internal::CurrentShortcutMaker();
  if (maker != nullptr && !maker(ShortcutPath(), platform::ModuleFileName(), name)) return;
  if (!notify_init(name.c_str())) return;
  gchar* server = nullptr;
  if (!notify_get_server_info(&server, nullptr, nullptr, nullptr)) return;
  g_free(server);
  g_initialized = true;
}

}  // namespace

void ShowToast(const std::string& first_line, const std::string& second_line) {
  std::call_once(g_init_once, InitializeOnce);
  if (!g_initialized) {
    ZLOG("WinToast::initialize fail");
    return;
  }
  NotifyNotification* toast =
      notify_notification_new(first_line.c_str(), second_line.c_str(), nullptr);
  notify_notification_set_app_name(toast, ApplicationName().c_str());
  notify_notification_set_timeout(toast, kLongDurationMs);
  notify_notification_set_hint(toast, "sound-name", g_variant_new_string(kDefaultSound));
  notify_notification_set_hint(toast, "desktop-entry",
                               g_variant_new_string(ApplicationName().c_str()));
  GError* error = nullptr;
  if (!notify_notification_show(toast, &error)) {
    ZLOG("showToast fail");
    if (error != nullptr) g_error_free(error);
  }
  g_object_unref(toast);
}

}  // namespace system_toast
