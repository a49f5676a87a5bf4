#include "platform/crash_hooks.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

std::atomic<ThrowObserver> g_on_throw{nullptr};
std::atomic<FatalObserver> g_on_fatal{nullptr};
thread_local bool t_in_throw_observer = false;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

uintptr_t FaultingInstruction(const siginfo_t* info, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc != nullptr) return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc != nullptr) return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
  return reinterpret_cast<uintptr_t>(info->si_addr);
}

void OnFatalSignal(int signal_number, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (FatalObserver observer = g_on_fatal.load()) {
    ExceptionInfo exception;
    exception.code = ExceptionCodeOfSignal(signal_number, info->si_code);
    exception.address = FaultingInstruction(info, context);
    observer(exception);
  }
  // The default action ends the process as it would have without us: a fault re-executes and
  // faults again, a sent signal (raise, kill, abort) is sent again and is pending on return.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  if (info->si_code <= 0 || signal_number == SIGABRT || signal_number == SIGTRAP ||
      signal_number == SIGSYS) {
    syscall(SYS_tgkill, getpid(), gettid(), signal_number);
  }
  errno = saved_errno;
}

// A thread's alternate signal stack, taken back before the memory goes when the thread ends.
class AlternateStack {
 public:
  AlternateStack() {
    memory_ = static_cast<char*>(std::malloc(kSize));
    if (memory_ == nullptr) return;
    stack_t stack = {};
    stack.ss_sp = memory_;
    stack.ss_size = kSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      std::free(memory_);
      memory_ = nullptr;
    }
  }
  ~AlternateStack() {
    if (memory_ == nullptr) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory_);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  static constexpr size_t kSize = 64 * 1024;
  char* memory_ = nullptr;
};

void InstallSignalHandlers() {
  PrepareThreadForFaults();
  for (int signal_number : kFatalSignals) {
    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

void PrepareThreadForFaults() { thread_local AlternateStack stack; }

uint32_t ExceptionCodeOfSignal(int signal_number, int signal_code) {
  switch (signal_number) {
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGBUS:
      return signal_code == BUS_ADRERR ? kExceptionInPageError : kExceptionAccessViolation;
    case SIGILL:
      return signal_code == ILL_PRVOPC || signal_code == ILL_PRVREG
                 ? kExceptionPrivilegedInstruction
                 : kExceptionIllegalInstruction;
    case SIGFPE:
      switch (signal_code) {
        case FPE_INTOVF:
          return kExceptionIntOverflow;
        case FPE_FLTDIV:
          return kExceptionFltDivideByZero;
        case FPE_FLTOVF:
          return kExceptionFltOverflow;
        case FPE_FLTUND:
          return kExceptionFltUnderflow;
        case FPE_FLTRES:
          return kExceptionFltInexact;
        case FPE_FLTINV:
          return kExceptionFltInvalid;
        default:
          return kExceptionIntDivideByZero;
      }
    case SIGTRAP:
      return kExceptionBreakpoint;
    case SIGABRT:
      return kExceptionFatalAppExit;
    case SIGSYS:
      return kExceptionIllegalInstruction;
    default:
      return 0;
  }
}

void InstallExceptionObservers(ThrowObserver on_throw, FatalObserver on_fatal) {
  g_on_throw.store(on_throw);
  g_on_fatal.store(on_fatal);
  InstallSignalHandlers();
}

// Seen by the C++ runtime's throw hook below.
void ObserveThrow(void* throw_address) {
  ThrowObserver observer = g_on_throw.load();
  if (observer == nullptr || t_in_throw_observer) return;
  t_in_throw_observer = true;
  ExceptionInfo info;
  info.code = kExceptionCpp;
  info.address = reinterpret_cast<uintptr_t>(throw_address);
  try {
    observer(info);
  } catch (...) {
    // An observer's own failure never changes the throw that is under way.
  }
  t_in_throw_observer = false;
}

}  // namespace platform

// Every `throw` of the process calls __cxa_throw. This definition, in the executable, comes before
// the C++ runtime's in symbol lookup: it shows the throw to the observer and hands the very same
// exception object to the runtime's own __cxa_throw, so unwinding and catching are unchanged.
extern "C" {
using CxaThrow = void (*)(void*, void*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* thrown_exception, void* type_info, void (*destructor)(void*)) {
  static CxaThrow real_throw = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  platform::ObserveThrow(__builtin_return_address(0));
  real_throw(thrown_exception, type_info, destructor);
  __builtin_unreachable();
}
}
