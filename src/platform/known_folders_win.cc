// Known folders as the shell reports them (SHGetKnownFolderPath) and GetTempPathW's folder.
#include "platform/known_folders.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/win32_util_win.h"

namespace platform {
namespace {

// The result refers to the shell's own constants, so it stays valid after the return. A value
// outside the enumerators falls back to the Windows folder.
const KNOWNFOLDERID& FolderId(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kWindows:
      return FOLDERID_Windows;
    case KnownFolder::kSystem:
      return FOLDERID_System;
    case KnownFolder::kProgramFiles:
      return FOLDERID_ProgramFiles;
    case KnownFolder::kProgramData:
      return FOLDERID_ProgramData;
    case KnownFolder::kUserProfile:
      return FOLDERID_Profile;
    case KnownFolder::kRoamingAppData:
      return FOLDERID_RoamingAppData;
    case KnownFolder::kLocalAppData:
      return FOLDERID_LocalAppData;
    case KnownFolder::kDesktop:
      return FOLDERID_Desktop;
    case KnownFolder::kPrograms:
      return FOLDERID_Programs;
    case KnownFolder::kCommonDesktop:
      return FOLDERID_PublicDesktop;
    case KnownFolder::kCommonPrograms:
      return FOLDERID_CommonPrograms;
  }
  return FOLDERID_Windows;
}

std::string Query(KnownFolder folder, DWORD flags) {
  // Starts as null because the buffer is freed after success and failure alike, and CoTaskMemFree
  // accepts null. A failed query leaves the result empty.
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FolderId(folder), flags, nullptr, &path))) {
    out = win32::Narrow(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

// Only folders listed here are created by CreateKnownFolders.
constexpr KnownFolder kAll[] = {
    KnownFolder::kWindows,       KnownFolder::kSystem,        KnownFolder::kProgramFiles,
    KnownFolder::kProgramData,   KnownFolder::kUserProfile,   KnownFolder::kRoamingAppData,
    KnownFolder::kLocalAppData,  KnownFolder::kDesktop,       KnownFolder::kPrograms,
    KnownFolder::kCommonDesktop, KnownFolder::kCommonPrograms};

}  // namespace

// The default flag creates nothing, so a folder that does not exist gives an empty string.
std::string KnownFolderPath(KnownFolder folder) { return Query(folder, KF_FLAG_DEFAULT); }

std::string TempPath() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small. On
  // success the count leaves out the terminator, so with 262 characters of buffer the largest good
  // value is 261.
  if (n == 0 || n >= std::size(buffer)) return {};
  return win32::Narrow(std::wstring_view(buffer, n));
}

void CreateKnownFolders() {
  // Called for the effect of KF_FLAG_CREATE; the paths are dropped, and one folder's failure does
  // not stop the rest.
  for (KnownFolder f : kAll) Query(f, KF_FLAG_CREATE);
  ::CreateDirectoryW(win32::Wide(TempPath()).c_str(), nullptr);
}

}  // namespace platform
