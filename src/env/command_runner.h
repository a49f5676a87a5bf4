// Runs a command line hidden and returns what it printed, for the probes that ask Windows'
// command-line tools ("wmic").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace env {

// A real wmic can hang on a broken WMI service; the probes give up after this and count the run
// as failed.
inline constexpr std::chrono::milliseconds kCommandTimeout{30000};

// The captured standard output and error; empty when the program cannot be started or is still
// running after `timeout` (it is then ended).
std::string RunCommandCaptured(std::string_view command_line,
                               std::chrono::milliseconds timeout = kCommandTimeout);

}  // namespace env
