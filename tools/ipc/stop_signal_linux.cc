/*
 * Blocks SIGINT and SIGTERM, then takes one synchronously with sigwait. Both steps share one
 * signal set, and blocking must come first or the default action ends the process.
 */
#include <pthread.h>
#include <signal.h>

#include "stop_signal.h"

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void PrepareForStopSignal() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // threads started later inherit the mask
}

void WaitForStopSignal() {
  sigset_t signals = StopSignals();
  int signal_number = 0;
  sigwait(&signals, &signal_number);
}
