// Start-up's call into the crash handler: installs the process's exception handler as the last
// one in the chain. Does nothing until the crash handler exists.
#pragma once

namespace boot {

void InstallCrashHandler();

}  // namespace boot
