// The maker's device-identifier library "norvi.dll" and the identifier it gives ("N36" in the
// product key under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, the "norvi" of requests).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/library.h"

namespace env {

// The analytics application key that the library is initialised with.
inline constexpr char kNorviAppKey[] = "K4TRZ8QPL2XVD6MB";

// Codes of a failed load or initialisation.
enum NorviCode : int {
  kNorviOk = 0,
  kNorviNoModuleName = 1,
  kNorviNoBackslash = 2,
  kNorviMissing = 3,
  kNorviNotLoadable = 4,
  kNorviNoInitExport = 5,
  kNorviInitFailed = 6,
};

class NorviLibrary {
 public:
  // The process's library.
  static NorviLibrary& Process();

  // Loads "norvi.dll" from `folder` (a Windows path; empty: the executable's folder).
  int Load(std::string_view folder);
  // Loads and calls "a1" once; 0 once initialised.
  int InitWith(std::string_view folder);
  // The identifier from "b" (fetched once), empty until the library gives one.
  std::string Id();

 private:
  std::mutex init_lock_, id_lock_;
  std::optional<platform::LoadedLibrary> module_;
  bool initialised_ = false;
  std::string app_key_;
  char id_[70] = {};
};

// InitWith the executable's folder, then the store's product folder (where the product places
// the library); a success is remembered, a failure tried again on the next call.
bool InitNorvi();
std::string NorviId();

// "N36" from HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER; cached once not empty.
std::string ReadN36();
// HKEY_LOCAL_MACHINE, then (only after that succeeded) HKEY_CURRENT_USER.
bool WriteN36(std::string_view text);
// The stored identifier, else the library's (then stored); empty when neither is there.
std::string N36Value();

}  // namespace env
