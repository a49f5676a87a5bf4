// The starting process's death is asked for as SIGTERM, which is a stop request.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/stop_request.h"
#include "stop_request.h"

namespace services {

bool PrepareForStop() {
  platform::PrepareForStopRequest();
  // TLS writes to a client that went away raise SIGPIPE; the write's error is enough.
  signal(SIGPIPE, SIG_IGN);
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return getppid() == parent;
}

bool StarterGone() { return false; }

}  // namespace services
