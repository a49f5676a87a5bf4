// The installer's last-chance logger: every exception of the process, thrown C++ exceptions that
// are caught later included, and every fatal fault leaves one "Crash!!!" line in the installer
// log. Nothing else happens: no dump, no diagnosis package, no message; the exception or fault
// goes on as it would without the handler.
#pragma once

#include "platform/crash_hooks.h"

namespace tool {

// Logs "Crash!!!, exception code: {}, exception address: {}" (code in decimal, address as 0x...).
void ExceptionHandler(const platform::ExceptionInfo& info);

// Installs the handler for the rest of the process; call after the log is open.
void InstallExceptionHandler();

}  // namespace tool
