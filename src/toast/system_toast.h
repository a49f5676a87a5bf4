// The installer's one kind of toast: a two-line desktop notification (title line and text line)
// shown through the session's notification service, with the installer's application name and
// id, a long display time and the default notification sound. Failures are only logged.
#pragma once

#include <string>

namespace system_toast {

// "LumacorCorvane安装器": the application name, also its id on the desktop.
std::string ApplicationName();

// Shows one toast; callable from any thread. The notification service is set up once per
// process, on the first call ("WinToast::initialize fail" on every call when that failed);
// "showToast fail" when this toast could not be shown.
void ShowToast(const std::string& first_line, const std::string& second_line);

}  // namespace system_toast
