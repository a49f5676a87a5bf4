#include "boot/crash_handler_hook.h"

#include "tool/exception_handler.h"

namespace boot {

void InstallCrashHandler() { tool::InstallExceptionHandler(); }

}  // namespace boot
