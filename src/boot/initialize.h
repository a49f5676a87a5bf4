// Start-up and shutdown of the installer process: everything the front end and the install job
// rely on, in a fixed order, and its release on every way out.
#pragma once

#include <cstdint>
#include <string>

namespace boot {

inline constexpr char kLogName[] = "zenvora_install";
inline constexpr char kProductName[] = "Zenvora";
inline constexpr char kInstallerExeName[] = "ZenvoraInstaller.exe";

// The single-instance name: one per machine, except that a download-only installer
// (install_action 1) is one per channel, "ZenvoraInstaller.exe-<channel>".
std::string InstanceMutexName(int32_t install_action, uint64_t channel_id);

// Opens the log, completes the configuration, adds the firewall rule, starts analytics, the
// self-update check, the crash handler, the UI kit, COM and the IPC endpoint, then makes sure no
// other installer of the same kind runs. True when the process shall go on to a front end; false
// when it shall end at once (a newer installer was started, or another installer runs: error 101).
bool Initialize();
// Releases what Initialize acquired, in reverse: IPC, COM, the firewall rule, the background
// tasks, analytics, the log. False when a background task still runs after the wait: the process
// must then end without destroying its statics (EndProcess).
bool Uninitialize();
// Returns `exit_code` from main, or, when a background task still runs, ends the process at once
// with it: the task would otherwise read statics as the exit destroys them.
int EndProcess(int exit_code, bool tasks_stopped);

}  // namespace boot
