// The install stage's work on each component: the unpack tool check, unpacking the archive into
// the component's folder, the type-1 file check and the component's own setup program. Each step
// stores its failure in the configuration's error state, which the job turns into its exit code.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "global_config/global_config.h"

namespace impl {

inline constexpr int kUnzipAttempts = 3;

// What the install stage needs of a component of the list.
struct ComponentToInstall {
  std::string name;
  int type = 0;
};

// A name that can be a file and folder name: not empty, not "." or "..", no '\', '/' or ':'.
bool IsPlainName(std::string_view name);

// data_directory\Component\<name>.
std::string UnpackFolder(const param::GlobalConfig& config, std::string_view name);
// download_directory\<name>.7z.
std::string ArchivePath(const param::GlobalConfig& config, std::string_view name);
// The files a component of `type` must have after unpacking (only type 1 has any).
std::vector<std::string> RequiredFiles(int type, std::string_view unpack_folder);

// The product temporary folder's "install-resources", where the unpack tool used to be written.
std::string InstallResourcesFolder();
// Prepares the install-resources folder and checks that the archive library reads 7z. On failure
// error 8, detail 0 the Windows error (0 when the library is at fault), error_message the folder.
bool ReleaseUnzipTool(param::GlobalConfig& config);

// Removes whatever is at `unpack_folder` and unpacks `archive` into it; up to three attempts.
// Each failed attempt: error 5, detail 0 libarchive's error number, one log line.
bool UnzipComponent(std::string_view archive, std::string_view unpack_folder,
                    param::GlobalConfig& config);

// The setup program's options: install, no-create-desktop-link, no-create-start-menu-link, and
// no-create-service (empty) when create_service is 0.
std::map<std::string, std::string> SetupArguments(const param::GlobalConfig& config);
// Runs "Setup.exe" of the unpack folder with those options and waits for it: error 3 with its
// exit code or launch error in detail 0 unless it ends with 0.
bool ExecuteSetup(std::string_view unpack_folder, param::GlobalConfig& config);

// What the job lends the component loop.
struct InstallCompsHooks {
  // Job state 6 and its reports, before component `index` of `count`.
  std::function<void(size_t index, size_t count, int type)> on_installing;
  // Waits for files to appear; on failure it has stored error 9 (the job's WaitForFileLanded).
  // Without it the files are looked at once, with the same error.
  std::function<bool(const std::vector<std::string>& paths)> wait_for_files;
};

// Installs the components in list order; stops at the first failure, which leaves its name in
// current_component. A name that is not plain fails with error 6 before anything is removed.
bool InstallComps(const std::vector<ComponentToInstall>& components, param::GlobalConfig& config,
                  const InstallCompsHooks& hooks);

}  // namespace impl
