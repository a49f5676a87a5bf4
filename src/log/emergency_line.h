// One log line written from a signal handler, where the logger's queue and writer thread cannot
// be used (they allocate and lock). The line has the logger's layout and goes straight into the
// log file with one write call; lines still queued in the logger may land after it or be lost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logging {

// Opens the logger's current file a second time for appending and notes the local time's offset
// from UTC, in normal context. Without an open log the line goes to the standard error.
void PrepareEmergencyLine();

// Async-signal-safe: "{stamp}[{thread}.{process}][{function}]: {message}\n", truncated to 512
// bytes.
void WriteEmergencyLine(const char* function, const char* message);

// Async-signal-safe helpers for building `message`: append text, an unsigned decimal number, or a
// pointer as 0x and lower-case hexadecimal digits at `*length`, never beyond `size` - 1, and keep
// the text zero-terminated.
void AppendText(char* buffer, size_t size, size_t* length, const char* text);
void AppendDecimal(char* buffer, size_t size, size_t* length, uint64_t value);
void AppendPointer(char* buffer, size_t size, size_t* length, uintptr_t value);

}  // namespace logging
