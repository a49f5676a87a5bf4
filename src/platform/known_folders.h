// The machine's known folders with their usual Windows names, as the shell's folder queries and
// GetTempPathW report them.
#pragma once

#include <string>

namespace platform {

enum class KnownFolder {
  kWindows,
  kSystem,
  kProgramFiles,
  kProgramData,
  kUserProfile,
  kRoamingAppData,
  kLocalAppData,
  kDesktop,
  kPrograms,        // the user's Start menu programs folder
  kCommonDesktop,
  kCommonPrograms,  // the all-users Start menu programs folder
};

std::string KnownFolderPath(KnownFolder folder);
// The user's temporary folder with its trailing backslash, as GetTempPathW reports it.
std::string TempPath();
// Creates every known folder of the current machine (done when a machine is first used).
void CreateKnownFolders();

}  // namespace platform
