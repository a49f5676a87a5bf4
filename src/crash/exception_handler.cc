/*
 * Writes one crash line by two routes: observed exceptions go through the normal logger, fatal
 * faults through the emergency line.
 */
#include "crash/exception_handler.h"

#include <fmt/format.h>

#include "log/emergency_line.h"
#include "log/logger.h"

namespace tool {
namespace {

// The same line from inside a signal handler: built without allocation, written at once.
void FatalExceptionHandler(const platform::ExceptionInfo& info) {
  // A fixed stack buffer, since the heap may be locked or damaged at a fault; `length` carries the
  // write position from one append to the next.
  char message[128];
  size_t length = 0;
  message[0] = '\0';
  logging::AppendText(message, sizeof message, &length, "Crash!!!, exception code: ");
  logging::AppendDecimal(message, sizeof message, &length, info.code);
  logging::AppendText(message, sizeof message, &length, ", exception address: ");
  logging::AppendPointer(message, sizeof message, &length, info.address);
  logging::WriteEmergencyLine("ExceptionHandler", message);
}

}  // namespace

void ExceptionHandler(const platform::ExceptionInfo& info) {
  ZLOG("Crash!!!, exception code: {}, exception address: {}", info.code,
       fmt::ptr(reinterpret_cast<const void*>(info.address)));
}

void InstallExceptionHandler() {
  // Prepared before the observers are registered, so a fault right afterwards finds it ready.
  logging::PrepareEmergencyLine();
  platform::InstallExceptionObservers(&ExceptionHandler, &FatalExceptionHandler);
}

}  // namespace tool
