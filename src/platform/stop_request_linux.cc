// The stop signals and SIGUSR1 are blocked and taken with sigtimedwait. EndStopWait raises SIGUSR1
// for the process: with every thread blocking it, it stays pending until a waiter takes it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/stop_request.h"

namespace platform {
namespace {

std::atomic<bool> g_ended{false};

sigset_t WaitedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  return signals;
}

}  // namespace

void PrepareForStopRequest() {
  // An ignored disposition inherited from the starting process would discard the signals before
  // sigtimedwait could take them.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  sigset_t signals = WaitedSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  sigset_t signals = WaitedSignals();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!g_ended) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timespec limit{static_cast<time_t>(left.count() / 1000000000),
                   static_cast<long>(left.count() % 1000000000)};
    int taken = sigtimedwait(&signals, nullptr, &limit);
    if (taken == SIGINT || taken == SIGTERM || taken == SIGHUP) return true;
    if (taken == SIGUSR1 && g_ended) kill(getpid(), SIGUSR1);  // for the other waiters
  }
  return false;
}

void EndStopWait() {
  g_ended = true;
  kill(getpid(), SIGUSR1);
}

}  // namespace platform
