// The installer's main sequence: start-up, the front end with its install job, shutdown. The
// result is the process exit code: the configuration's error code, or 0 when start-up ended the
// run early (a newer installer started, or another installer runs).
#pragma once

namespace boot {

int WinMain();

}  // namespace boot
