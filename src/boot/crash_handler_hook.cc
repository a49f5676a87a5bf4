#include "boot/crash_handler_hook.h"

namespace boot {

void InstallCrashHandler() {}

}  // namespace boot
