// The process's standard error as the last place a line can go: for a crash handler, which may do
// only async-signal-safe work.
#pragma once

#include <cstddef>

namespace platform {

// Writes the bytes to the standard error device as they are, without the C library's buffers,
// allocation or locks; a missing or closed standard error swallows them.
void WriteStandardError(const char* data, size_t size);

}  // namespace platform
