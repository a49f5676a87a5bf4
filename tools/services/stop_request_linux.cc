// The stop signals are blocked in every thread (the listeners' threads inherit the mask) and taken
// with sigtimedwait; the parent's death comes as SIGTERM (PR_SET_PDEATHSIG).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "stop_request.h"

namespace services {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

bool PrepareForStop() {
  sigset_t stop_signals = StopSignals();
  // An ignored disposition inherited from the starting process would discard the stop signals
  // before sigtimedwait could take them.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // TLS writes to a client that went away raise SIGPIPE; the write's error is enough.
  signal(SIGPIPE, SIG_IGN);
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return getppid() == parent;
}

void WaitForStop(double max_seconds) {
  sigset_t stop_signals = StopSignals();
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(max_seconds * 1000));
  while (true) {
    timespec tick{0, 200 * 1000 * 1000};
    int signal_number = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signal_number > 0) return;
    if (max_seconds > 0 && std::chrono::steady_clock::now() >= deadline) return;
  }
}

}  // namespace services
