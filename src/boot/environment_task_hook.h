// The environment report that WinMain starts on a detached thread: the virtualization state of the
// machine, reported with the given source. Does nothing until the environment detection exists.
#pragma once

#include <string>

namespace boot {

void StartEnvironmentStatusReport(std::string source);

}  // namespace boot
