// How another process asks a program of ours to stop on Windows: the program makes a manual-reset
// event of this name and waits for it. Windows has no signals, and its console control events
// need a console, which Wine does not give programs started without one. On Linux the same
// programs take SIGTERM or SIGINT instead.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline std::string StopEventName(uint32_t pid) {
  return "Local\\zenvora-stop-" + std::to_string(pid);
}

}  // namespace platform
