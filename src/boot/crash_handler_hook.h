// Start-up's call into the support plumbing: from then on every exception and fatal fault of the
// process is logged ("Crash!!!" lines) without changing what the program does, and the feedback
// actions can start diagnosis packages.
#pragma once

namespace boot {

void InstallCrashHandler();

}  // namespace boot
