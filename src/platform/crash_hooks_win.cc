// A vectored exception handler, added as the last one, sees every exception raised in the process
// before any frame-based handler, also those caught later, and returns EXCEPTION_CONTINUE_SEARCH so
// that handling goes on unchanged. A C++ throw of this runtime (GCC's, code 0x20474343) or of a
// foreign module (0xE06D7363) goes to the throw observer as kExceptionCpp; every other exception
// goes to the fatal observer with its own code and address: it may come from inside the heap or
// the loader, where only the observer's lock-free write is safe. abort() ends the process through
// the C runtime's SIGABRT, not through an exception, so that signal is shown as well.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/crash_hooks.h"

namespace platform {
namespace {

constexpr DWORD kGccThrow = 0x20474343;

std::atomic<ThrowObserver> g_on_throw{nullptr};
std::atomic<FatalObserver> g_on_fatal{nullptr};
thread_local bool t_in_observer = false;

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  if (t_in_observer || pointers == nullptr || pointers->ExceptionRecord == nullptr)
    return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  ExceptionInfo info;
  info.code = record.ExceptionCode;
  info.address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  t_in_observer = true;
  if (info.code == kGccThrow || info.code == kExceptionCpp) {
    info.code = kExceptionCpp;
    if (ThrowObserver observer = g_on_throw.load()) observer(info);
  } else if (FatalObserver observer = g_on_fatal.load()) {
    observer(info);
  }
  t_in_observer = false;
  return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal_number) {
  if (FatalObserver observer = g_on_fatal.load()) {
    ExceptionInfo info;
    info.code = ExceptionCodeOfSignal(signal_number, 0);
    info.address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    observer(info);
  }
  // The C runtime resets the handler before calling it: the process ends as it would have.
}

}  // namespace

uint32_t ExceptionCodeOfSignal(int signal_number, int /*signal_code*/) {
  switch (signal_number) {
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGILL:
      return kExceptionIllegalInstruction;
    case SIGFPE:
      return kExceptionIntDivideByZero;
    case SIGABRT:
      return kExceptionFatalAppExit;
    default:
      return 0;
  }
}

void PrepareThreadForFaults() {
  // Room on this thread's stack for the handler when the stack overflows.
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
}

void InstallExceptionObservers(ThrowObserver on_throw, FatalObserver on_fatal) {
  g_on_throw.store(on_throw);
  g_on_fatal.store(on_fatal);
  static const bool installed = [] {
    PrepareThreadForFaults();
    return ::AddVectoredExceptionHandler(0, OnException) != nullptr;
  }();
  (void)installed;
  std::signal(SIGABRT, OnAbort);
}

}  // namespace platform
