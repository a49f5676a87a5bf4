// Processes of the machine: starting programs given by their Windows paths, this process's own
// command line and executable, the machine's process list, and the shell's "open" verb.
//
// A program is a host executable file reached through the machine's drives. A started child gets
// the machine root in ZENVORA_MACHINE_ROOT (so it works on the same machine and counts as one of
// its processes) and its Windows command line in ZENVORA_COMMAND_LINE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// CreateProcess' answer for a working folder that is not a folder.
inline constexpr uint32_t kErrorDirectory = 267;
// ShellExecuteExW's answer for a URL scheme without a registered protocol.
inline constexpr uint32_t kErrorNoAssociation = 1155;

// Exit codes reported for a child that a signal ended, in the spirit of the exception codes a
// crashed Windows process ends with.
inline constexpr uint32_t kExitAccessViolation = 0xC0000005;     // SIGSEGV, SIGBUS
inline constexpr uint32_t kExitIllegalInstruction = 0xC000001D;  // SIGILL
inline constexpr uint32_t kExitDivideByZero = 0xC0000094;        // SIGFPE
inline constexpr uint32_t kExitAbort = 3;                // SIGABRT: what abort() leaves on Windows
inline constexpr uint32_t kExitTerminated = 0xC000013A;  // any other signal (SIGKILL, SIGTERM, ...)

// Starts `program_path` (a Windows path of the machine) with `parameters` (the Windows parameter
// text, split with the command-line rules) in `working_folder` (a Windows path; empty = ours).
// With `wait`, blocks until the child ends and returns its exit code; without, returns 0 once the
// child runs (it is reaped in the background). A failed start returns a Windows error: 2 file not
// found, 3 path not found, 5 access denied or not executable, 193 not an executable format,
// 267 bad working folder. `show_mode` (SW_*) has no meaning on this host and is ignored.
uint32_t RunProcess(std::string_view program_path, std::string_view parameters, bool wait,
                    std::string_view working_folder = {}, int show_mode = 1);

// This process's Windows command line: the one it was started with through RunProcess, else one
// built from its real arguments with the executable's Windows path as program.
std::string CommandLine();
// The Windows path of the running executable (GetModuleFileNameW of the process).
std::string ModuleFileName();
uint32_t CurrentProcessId();
// GetCurrentThreadId: the calling thread's number, unique among the machine's running threads.
uint32_t CurrentThreadId();
// Whether the process runs elevated (as an administrator): on this machine, as root, unless
// ZENVORA_ELEVATED says otherwise ("0" no, anything else yes) for tests and tools.
bool ProcessElevated();

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exe_file;  // file name of the executable, "ZenvoraStore.exe"
  std::string exe_path;  // its Windows path
};

// The running processes of this machine: those whose executable lies on one of its drives (other
// than Z:, the host's root) or that were started with this machine's root. Ended processes that
// are not yet reaped and processes we may not inspect are left out.
std::vector<ProcessEntry> ListProcesses();
// The machine's processes whose executable file name equals `exe_name`, ignoring case.
std::vector<ProcessEntry> FindProcessesByName(std::string_view exe_name);
// Ends a process of this machine at once. The host cannot hand `exit_code` to the process's
// waiter: a waiter sees kExitTerminated. False when the process is gone, not of this machine, or
// may not be ended.
bool TerminateProcess(uint32_t pid, uint32_t exit_code);

// ShellExecuteExW with the "open" verb: a URL of a scheme registered as URL protocol under
// HKEY_CLASSES_ROOT runs its open command; an http or https URL is recorded in the machine's
// opened-urls.log and handed to the host's opener when the machine allows it (fact
// "open_urls_on_host"); anything else is a program path started without waiting.
// Returns 0 or a Windows error (1155 for a scheme without protocol).
uint32_t ShellOpen(std::string_view target, std::string_view parameters = {});

}  // namespace platform
