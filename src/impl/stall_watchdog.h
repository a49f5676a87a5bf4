// Decides what to do about a download engine that has stopped receiving: fed once a second with the
// bytes of that second, it asks for a progress bonus every five silent seconds, a nudge (pause and
// resume) after 31 silent seconds, and a restart instead of the fourth nudge.
#pragma once

#include <cstdint>

namespace impl {

class StallWatchdog {
 public:
  enum class Action { kNone, kNudge, kRestart };
  struct Step {
    Action action = Action::kNone;
    bool add_bonus = false;
    int nudges = 0;  // nudges since the last restart, after this step
  };

  Step OnSample(int64_t bytes);

 private:
  int64_t previous_ = -1;  // no sample yet
  int silent_ = 0;
  int nudges_ = 0;
};

}  // namespace impl
