// The process's last-chance view of exceptions, in Windows terms: every C++ throw and every fatal
// fault is shown to two observers first and then goes on exactly as it would without them (a
// caught exception stays caught; a fault still ends the process, with the same signal).
//
// A C++ throw carries the code a Windows C++ runtime raises (0xE06D7363) and the address of the
// throw; a fault carries the matching Windows exception code (access violation 0xC0000005, ...)
// and the address of the faulting instruction.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kExceptionCpp = 0xE06D7363;
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
inline constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFltInvalid = 0xC0000090;
inline constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
inline constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
inline constexpr uint32_t kExceptionFltInexact = 0xC000008F;
inline constexpr uint32_t kExceptionBreakpoint = 0x80000003;
inline constexpr uint32_t kExceptionFatalAppExit = 0x40000015;  // abort()
inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;

struct ExceptionInfo {
  uint32_t code = 0;
  uintptr_t address = 0;
};

// Called on the throwing thread, in normal context, before the throw goes on. A throw made while
// the observer runs on the same thread is not shown again.
using ThrowObserver = void (*)(const ExceptionInfo& info);
// Called inside the fault's signal handler: it may only do async-signal-safe work (write(2) to an
// already open file, no allocation, no locks).
using FatalObserver = void (*)(const ExceptionInfo& info);

// Installs both observers for the rest of the process (a second call replaces them). Faults of
// the calling thread are handled on an alternate stack, so a stack overflow is seen too.
void InstallExceptionObservers(ThrowObserver on_throw, FatalObserver on_fatal);

// Lets the fault handler run after an overflow of the calling thread's stack: on Linux a stack of
// its own for the handler (freed when the thread ends), on Windows the thread's stack guarantee.
// Threads of the process call it first thing; once per thread is enough.
void PrepareThreadForFaults();

// The Windows code of a fatal signal and its si_code (SIGSEGV with SEGV_MAPERR gives
// 0xC0000005); 0 for a signal that is not a fault.
uint32_t ExceptionCodeOfSignal(int signal_number, int signal_code);

}  // namespace platform
