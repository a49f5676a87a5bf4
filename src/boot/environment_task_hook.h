// Start-up's environment detection: the facts that the requests' environment description carries,
// the "env_status" report, and the start-up task that stores the virtualization values and starts
// graphics detection. Slow probes run on their own threads, never on start-up's.
#pragma once

#include <string>

namespace boot {

// Makes environment detection the source of the requests' machine facts and starts gathering
// them on a thread. Call early, before the first request.
void InstallEnvironmentFacts();
// Reports "env_status" with `source` on a detached thread.
void StartEnvironmentStatusReport(std::string source);
// Runs the start-up task (virtualization values, device identifier, graphics) once per process on
// a detached thread.
void StartEnvironmentTask();
// Shutdown: no environment thread (or other tracked task) starts any more; waits (at most 10 s)
// for the running ones, which read what the process's exit destroys. True when none is left.
bool StopEnvironmentTasks();
// "env_status" with `source`, on the calling thread.
void EnvStatusReport(const std::string& source);

}  // namespace boot
