// The request to stop a long-running command: SIGINT or SIGTERM on Linux, Ctrl-C, Ctrl-Break or
// the console's close on Windows.
#pragma once

// Called before any other thread starts, so that the request reaches WaitForStopSignal.
void PrepareForStopSignal();
// Returns once the request came.
void WaitForStopSignal();
