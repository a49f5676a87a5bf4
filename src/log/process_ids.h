// Thread and process numbers as Windows reports them (GetCurrentThreadId, GetCurrentProcessId),
// for the log lines. They belong with the platform's process facilities; they live here until the
// platform offers them.
#pragma once

#include <cstdint>

namespace logging {

uint32_t CurrentThreadId();
// Read once per process and cached.
uint32_t CurrentProcessId();

}  // namespace logging
