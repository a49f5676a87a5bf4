// Runs a command line hidden, with its standard output and standard error captured on a pipe, as
// CreateProcessA with redirected standard handles does. The program name of the command line is
// looked up the way CreateProcess looks it up for a bare name: the machine's system folders
// (C:\Windows\System32 and its wbem folder), then the platform's own stand-ins of the Windows
// programs this host lacks ("wmic", "dxdiag").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CapturedOutput {
  std::string text;        // what the child wrote, each read taken up to its first zero byte
  uint32_t exit_code = 0;  // meaningful only when `finished`
  bool finished = false;   // false: the child was ended after `timeout`
};

// Polls every 50 ms and reads in chunks of at most 1023 bytes; a child still running after
// `timeout` is killed. Nothing when the pipe or the child cannot be made.
std::optional<CapturedOutput> RunCapturedCommand(std::string_view command_line,
                                                 std::chrono::milliseconds timeout);

// The host executable that a bare program name ("wmic", "dxdiag.exe") or a Windows path names;
// nothing when there is none.
std::optional<std::string> FindProgramForCommand(std::string_view program);

}  // namespace platform
