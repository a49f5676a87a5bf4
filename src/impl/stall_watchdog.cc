/*
 * Counts silent seconds and escalates from nudges to a restart; state carries over between calls,
 * so OnSample needs the samples in order.
 */
#include "impl/stall_watchdog.h"

namespace impl {
namespace {

constexpr int kSilentSamplesBeforeNudge = 31;
constexpr int kNudgesBeforeRestart = 3;

}  // namespace

StallWatchdog::Step StallWatchdog::OnSample(int64_t bytes) {
  Step step;
  // The first zero is not counted, so the first nudge comes on the 32nd zero in a row.
  if (bytes == 0 && previous_ == 0) {
    ++silent_;
    step.add_bonus = silent_ % 5 == 0;
    if (silent_ < kSilentSamplesBeforeNudge) {
      previous_ = bytes;
      step.nudges = nudges_;
      return step;
    }
    ++nudges_;
    if (nudges_ > kNudgesBeforeRestart) {
      step.action = Action::kRestart;
      nudges_ = 0;
    } else {
      step.action = Action::kNudge;
    }
  }
  silent_ = 0;
  previous_ = bytes;
  step.nudges = nudges_;
  return step;
}

}  // namespace impl
