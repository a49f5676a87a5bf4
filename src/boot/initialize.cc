/*
 * Brings the process up in a fixed order and takes it down again. Initialize can return false
 * early, after a self-update or when another installer runs, and Uninitialize is called on those
 * ways out too, so it has to cope with steps that were not reached. Its result goes to EndProcess,
 * which chooses between a normal return and an immediate exit.
 */
#include "boot/initialize.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "boot/analytics_hooks.h"
#include "boot/com_hooks.h"
#include "boot/environment_task_hook.h"
#include "boot/firewall_rule.h"
#include "boot/self_update_hooks.h"
#include "boot/ui_hooks.h"
#include "crash/exception_handler.h"
#include "global_config/global_config.h"
#include "global_config/install_error.h"
#include "ipc/client_type.h"
#include "ipc/ipc_context.h"
#include "log/logger.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/win_path.h"
#include "state/instance_mutex.h"
#include "state/product_paths.h"

namespace boot {
namespace {

// Set only when InitializeCom succeeds, so that Uninitialize does not release COM that start-up
// failed to get or did not reach.
bool g_com_initialized = false;

void PrepareUi(const std::string& executable_path) {
  auto zip = platform::FindResource(kUiResourceType, kUiResourceId);
  // An empty resource counts as none; the kit then gets only the executable's folder.
  if (zip && zip->empty()) zip.reset();
  PrepareUiKit(platform::ParentPath(executable_path), zip);
}

void RemoveInstallResources() {
  platform::RemoveTree(state::ProductPaths::Get().TempFolder(state::kTempInstallResources));
}

}  // namespace

// With action 1 and channel 42 the name is "ZenvoraInstaller.exe-42"; for other actions the
// channel plays no part.
std::string InstanceMutexName(int32_t install_action, uint64_t channel_id) {
  if (install_action != 1) return kInstallerExeName;
  return fmt::format("{}-{}", kInstallerExeName, channel_id);
}

bool Initialize() {
  logging::Logger::Instance().Open(kLogName);
  ZLOG("[cmd]: {}", platform::CommandLine());
  state::ProductPaths::Get().Init(kProductName);
  InstallEnvironmentFacts();

  param::GlobalConfig& config = param::GlobalConfig::Instance();
  const std::string executable = platform::ModuleFileName();
  config.Init(executable);
  EnsureFirewallRule(kFirewallRuleName, executable);
  InitAnalytics();
  StartEnvironmentTask();
  if (!config.disable_self_update && RunSelfUpdate()) return false;
  tool::InstallExceptionHandler();
  PrepareUi(executable);
  g_com_initialized = InitializeCom();
  if (!g_com_initialized) ZLOG("fatal: CoInitializeEx fail");
  ipc::IpcContext::Get().Initialize(config.install_action == 1 ? ipc::kInstallerDownloader
                                                               : ipc::kInstaller);

  // An installed product may be repaired or extended by several installers at once.
  if (config.IsProductInstalled()) {
    RemoveInstallResources();
    return true;
  }
  std::string name = InstanceMutexName(config.install_action, config.channel_id.value());
  // False means that no other process holds the name, so start-up goes on; true leads to the
  // refusal below.
  if (!state::AcquireInstanceMutex(name)) {
    RemoveInstallResources();
    return true;
  }

  config.error_code = param::kErrorAnotherInstance;
  ZLOG("another installer is running ({}), error code: {}", name, config.error_code);
  // Silent mode (2) skips both windows, as nobody may be there to close a modal box; the error is
  // still reported.
  if (config.install_mode.value() != 2) {
    ShowAnotherInstallerMessage();
    ShowRunningInstallerWindow();
  }
  ReportInstallError({});
  return false;
}

bool Uninitialize() {
  ipc::IpcContext& ipc = ipc::IpcContext::Get();
  ipc.Stop();
  ipc.ReleaseReceiver(std::chrono::milliseconds(4000));
  if (g_com_initialized) UninitializeCom();
  g_com_initialized = false;
  RemoveFirewallRule(kFirewallRuleName);
  // And every other tracked task, such as the window's or a diagnosis package.
  const bool tasks_stopped = StopEnvironmentTasks();
  // Logged before the logger closes below.
  if (!tasks_stopped) ZLOG("background tasks still running at exit");
  ShutdownAnalytics();
  logging::Logger::Instance().Close();
  return tasks_stopped;
}

int EndProcess(int exit_code, bool tasks_stopped) {
  if (tasks_stopped) return exit_code;
  // _Exit runs no static destructors and need not flush stdio buffers, so they are written out
  // first.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace boot
