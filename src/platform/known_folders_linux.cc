/*
 * Answers folder queries with fixed Windows-style paths, putting the per-user ones under a profile
 * path built from the machine's user name. Nothing is looked up on disk; CreateKnownFolders makes
 * the directories from the same paths, so queries and created folders agree.
 */
#include "platform/known_folders.h"

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// CreateKnownFolders walks this list, so a new enumerator needs an entry here as well as a case in
// KnownFolderPath.
constexpr KnownFolder kAll[] = {
    KnownFolder::kWindows,       KnownFolder::kSystem,       KnownFolder::kProgramFiles,
    KnownFolder::kProgramData,   KnownFolder::kUserProfile,  KnownFolder::kRoamingAppData,
    KnownFolder::kLocalAppData,  KnownFolder::kDesktop,      KnownFolder::kPrograms,
    KnownFolder::kCommonDesktop, KnownFolder::kCommonPrograms};

// Reads user_name on every call, so the per-user folders and TempPath follow it together.
std::string Profile() { return JoinPath("C:\\Users", Machine().user_name); }

}  // namespace

std::string KnownFolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kWindows: return "C:\\Windows";
    case KnownFolder::kSystem: return "C:\\Windows\\System32";
    case KnownFolder::kProgramFiles: return "C:\\Program Files";
    case KnownFolder::kProgramData: return "C:\\ProgramData";
    case KnownFolder::kUserProfile: return Profile();
    case KnownFolder::kRoamingAppData: return JoinPath(Profile(), "AppData\\Roaming");
    case KnownFolder::kLocalAppData: return JoinPath(Profile(), "AppData\\Local");
    case KnownFolder::kDesktop: return JoinPath(Profile(), "Desktop");
    case KnownFolder::kPrograms:
      return JoinPath(Profile(), "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    case KnownFolder::kCommonDesktop: return "C:\\Users\\Public\\Desktop";
    case KnownFolder::kCommonPrograms:
      return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string TempPath() { return JoinPath(Profile(), "AppData\\Local\\Temp\\"); }

void CreateKnownFolders() {
  for (KnownFolder f : kAll) CreateDirectories(KnownFolderPath(f));
  CreateDirectories(TempPath());
}

}  // namespace platform
