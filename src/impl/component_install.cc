/*
 * Installs downloaded components one after another: each archive is unpacked into a folder of its
 * own, the files its type calls for are awaited, and the Setup.exe inside is run. InstallComps
 * drives these steps and ends at the first that fails. Failures travel through the shared config,
 * where the failing step leaves an error code and details while the functions return just false.
 * The path helpers are the common ground with the download, which stores its archives where
 * ArchivePath points.
 */
#include "impl/component_install.h"

#include "global_config/install_error.h"
#include "impl/archive_extractor.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/utilities.h"

namespace impl {

// Refusing both slashes and the colon keeps out "a/b" and "C:x" alike; "core.v2" passes.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

// Joins the name unchecked, and UnzipComponent deletes the resulting folder, so the name must have
// passed IsPlainName first.
std::string UnpackFolder(const param::GlobalConfig& config, std::string_view name) {
  return platform::JoinPath(config.data_directory, "Component", name);
}

std::string ArchivePath(const param::GlobalConfig& config, std::string_view name) {
  return platform::JoinPath(config.download_directory, std::string(name) + ".7z");
}

// An empty list means there is nothing to wait for, and InstallComps then skips the wait.
std::vector<std::string> RequiredFiles(int type, std::string_view unpack_folder) {
  if (type != state::kComponentZenvora) return {};
  return {platform::JoinPath(unpack_folder, "ZenvoraLauncher.exe"),
          platform::JoinPath(unpack_folder, "Uninstall.exe"),
          platform::JoinPath(unpack_folder, "resources/icon/apk.ico")};
}

std::string InstallResourcesFolder() {
  return state::ProductPaths::Get().TempFolder(state::kTempInstallResources);
}

// Writes no tool to disk: it makes sure that the resources folder exists and that libarchive can
// read 7z. If only the library check fails, detail_code_0 is 0.
bool ReleaseUnzipTool(param::GlobalConfig& config) {
  // Cleared so that the LastError read below cannot pick up an error from before the folder was
  // made.
  platform::SetLastError(platform::kErrorSuccess);
  std::string folder = InstallResourcesFolder();  // created when missing
  uint32_t error = platform::kErrorSuccess;
  if (platform::PathExists(folder) && !platform::IsDirectory(folder)) {
    error = platform::kErrorAlreadyExists;  // what creating the folder over a file answers
  } else if (!platform::IsDirectory(folder)) {
    error = platform::LastError();
    // The folder is missing even though no error was recorded; error must not stay at success, or
    // the test below would let this pass.
    if (error == platform::kErrorSuccess) error = platform::kErrorPathNotFound;
  }
  bool library_ok = CanRead7z();
  if (error == platform::kErrorSuccess && library_ok) return true;
  ZLOG("ReleaseRC false, file path: {}, native code: {}", folder, error);
  config.error_code = param::kErrorUnzipToolFailed;
  config.detail_code_0 = static_cast<int32_t>(error);
  config.error_message = folder;
  return false;
}

// Whatever stood in unpack_folder is lost, even when the extraction fails. Every failure is
// retried, refused entries included, and config keeps the codes of the latest one.
bool UnzipComponent(std::string_view archive, std::string_view unpack_folder,
                    param::GlobalConfig& config) {
  for (int attempt = 0; attempt < kUnzipAttempts; ++attempt) {
    if (platform::PathExists(unpack_folder)) platform::RemoveTree(unpack_folder);
    auto failure = Extract7z(archive, unpack_folder);
    if (!failure) return true;
    config.error_code = param::kErrorExtractFailed;
    config.detail_code_0 = failure->error_number;
    ZLOG("extract file fail, error code: {}, error message: {}", failure->error_number,
         failure->message);
    // A half-unpacked folder is of no use to anyone; the next attempt starts afresh anyway.
    platform::RemoveTree(unpack_folder);
  }
  return false;
}

std::map<std::string, std::string> SetupArguments(const param::GlobalConfig& config) {
  std::map<std::string, std::string> arguments = {
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  // An unset create_service counts as 1, so only an explicit 0 adds the switch.
  if (config.create_service.value_or(1) == 0) arguments["no-create-service"] = "";
  return arguments;
}

bool ExecuteSetup(std::string_view unpack_folder, param::GlobalConfig& config) {
  std::string parameters = state::BuildCommandLine(SetupArguments(config));
  uint32_t code = platform::RunProcess(platform::JoinPath(unpack_folder, "Setup.exe"), parameters,
                                       /*wait=*/true, /*working_folder=*/{}, /*show_mode=*/1);
  if (code == 0) return true;
  config.error_code = param::kErrorSetupFailed;
  // The exit code is kept bit for bit in a signed field: 0xFFFFFFFF is stored as -1.
  config.detail_code_0 = static_cast<int32_t>(code);
  ZLOG("execute setup fail, code: {}", code);
  return false;
}

namespace {

// The job's wait when it lends one; else one look, with the wait's error contract.
bool WaitForFiles(const std::vector<std::string>& paths, param::GlobalConfig& config,
                  const InstallCompsHooks& hooks) {
  // A lent wait decides alone, and reporting its error is then up to the hook, as config is not
  // touched here.
  if (hooks.wait_for_files) return hooks.wait_for_files(paths);
  for (const std::string& path : paths) {
    if (platform::PathExists(path)) continue;
    config.error_code = param::kErrorFileMissing;
    config.error_message = platform::FileName(path);
    ZLOG("file not found, {}", config.error_message);
    return false;
  }
  return true;
}

}  // namespace

// Components installed before a failure stay installed, and current_component goes on naming the
// one that failed. It is cleared only when the whole list went through.
bool InstallComps(const std::vector<ComponentToInstall>& components, param::GlobalConfig& config,
                  const InstallCompsHooks& hooks) {
  for (size_t i = 0; i < components.size(); ++i) {
    const ComponentToInstall& component = components[i];
    config.current_component = component.name;
    // The name becomes a folder that is removed before unpacking: never "..", never a path.
    if (!IsPlainName(component.name)) {
      config.error_code = param::kErrorBadComponentList;
      ZLOG("component name is not a plain name: {}", component.name);
      return false;
    }
    // Called before unpacking, with an index that counts from 0.
    if (hooks.on_installing) hooks.on_installing(i, components.size(), component.type);
    std::string folder = UnpackFolder(config, component.name);
    std::string archive = ArchivePath(config, component.name);
    ZLOG("start install {}", component.name);
    if (!UnzipComponent(archive, folder, config)) return false;
    ZLOG("extract file success");
    std::vector<std::string> required = RequiredFiles(component.type, folder);
    if (!required.empty() && !WaitForFiles(required, config, hooks)) return false;
    // Comes before the archive is deleted, so a component whose setup fails still has its archive
    // for another try.
    if (!ExecuteSetup(folder, config)) return false;
    ZLOG("execute setup success");
    // The app-install window's runs keep no archives behind.
    if (config.install_ui == 1) platform::DeleteFile(archive);
    ZLOG("install success {}", component.name);
  }
  config.current_component.clear();
  return true;
}

}  // namespace impl
