// The main thread's COM apartment (single-threaded), which the windows and the shell need on
// Windows. This host has no COM: the initialisation always succeeds and holds nothing.
#pragma once

namespace boot {

bool InitializeCom();
void UninitializeCom();

}  // namespace boot
