// Inside the platform layer only: starting a host program, shared by RunProcess and the shell's
// "open" verb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::internal {

struct SpawnRequest {
  std::string host_path;            // the executable
  std::vector<std::string> args;    // after argv[0], which is host_path
  std::string host_working_folder;  // empty: ours
  std::vector<std::pair<std::string, std::string>> environment_overrides;
  bool wait = false;
};

// Starts the program; see RunProcess for the answers.
uint32_t SpawnHostProgram(const SpawnRequest& request);

// The Windows error for a failed start of `host_path` with errno `err`.
uint32_t SpawnError(const std::string& host_path, int err);

}  // namespace platform::internal
