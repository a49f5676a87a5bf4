// The installer's one kind of toast: a two-line desktop notification (title line and text line)
// shown through the session's notification service, with the installer's application name and
// id, a long display time and the default notification sound. Failures are only logged.
#pragma once

#include <string>

namespace system_toast {

// "LumacorCorvane安装器": the application name, also its id on the desktop.
std::string ApplicationName();

// Makes sure of the shortcut that ties the toasts to the installer: `link_path` pointing at
// `target_path` and carrying `app_id`; false when it cannot be made. The shell-link writer lives
// above this library, so the install job hands it over before its first toast; without one, no
// shortcut is made.
using ShortcutMaker = bool (*)(const std::string& link_path, const std::string& target_path,
                               const std::string& app_id);
void SetShortcutMaker(ShortcutMaker maker);

// "<APPDATA>\Microsoft\Windows\Start Menu\Programs\LumacorCorvane安装器.lnk"
std::string ShortcutPath();

// Shows one toast; callable from any thread. The notification service is set up once per
// process, on the first call ("WinToast::initialize fail" on every call when that failed);
// "showToast fail" when this toast could not be shown.
void ShowToast(const std::string& first_line, const std::string& second_line);

}  // namespace system_toast
