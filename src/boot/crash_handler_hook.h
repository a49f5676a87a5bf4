// Start-up's call into the crash handler: every exception and fatal fault of the process is
// logged from then on ("Crash!!!" lines), without changing what the program does.
#pragma once

namespace boot {

void InstallCrashHandler();

}  // namespace boot
