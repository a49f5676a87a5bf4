// The HTTP library listens with a backlog of 5: a burst of parallel connections (a segmented
// download) overflows it and the dropped connections wait a second for the SYN retry.
#pragma once

namespace services {

// Raises the backlog of this process's listening socket on 127.0.0.1:`port`. On Linux the
// library is a compiled one: listening again on its socket raises the backlog, the socket found
// by its port (backlog_linux.cc). On Windows the library is header-only and this program is
// compiled with a wider CPPHTTPLIB_LISTEN_BACKLOG, so there is nothing to do (backlog_win.cc).
void WidenBacklog(int port);

}  // namespace services
