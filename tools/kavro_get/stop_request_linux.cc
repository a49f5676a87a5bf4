// SIGINT and SIGTERM are blocked in every thread and taken by a waiting thread, which stops the
// engine. SIGUSR1 (blocked too) only wakes the thread when the download is over, so that leaving
// costs no poll interval: a small download used to wait up to 100 ms here for nothing.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "stop_request.h"

namespace kavro_get {
namespace {

sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

struct StopOnRequest::Waiter {
  std::atomic<bool> done{false};
  std::thread thread;
};

void PrepareForStopRequest() {
  sigset_t set = WaitedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopOnRequest::StopOnRequest(kavro::Kavro& engine) : waiter_(new Waiter) {
  waiter_->thread = std::thread([waiter = waiter_, &engine] {
    sigset_t set = WaitedSignals();
    while (!waiter->done) {
      int signal = sigwaitinfo(&set, nullptr);
      if (waiter->done) break;
      if (signal == SIGINT || signal == SIGTERM) engine.stop();
    }
  });
}

StopOnRequest::~StopOnRequest() {
  waiter_->done = true;
  pthread_kill(waiter_->thread.native_handle(), SIGUSR1);
  waiter_->thread.join();
  delete waiter_;
}

}  // namespace kavro_get
