#pragma once

// Opening X displays from several threads. Xlib connects a display under a process-wide lock of
// its own and waits there for the server's first answer; GTK grabs the server while it opens its
// display and then asks for that same lock to trap X errors. A connection begun on another thread
// in between is never answered, and both threads wait forever. So this process opens its displays
// one at a time, and the toolkit's start takes the same turn.

#include <mutex>

typedef struct _XDisplay Display;

namespace platform {

// XOpenDisplay in this process's turn.
Display* OpenXDisplay(const char* name);

// The turn, for a toolkit that opens its own display.
std::unique_lock<std::mutex> TakeXDisplayOpeningTurn();

}  // namespace platform
