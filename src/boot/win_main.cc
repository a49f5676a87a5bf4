#include "boot/win_main.h"

#include "boot/analytics_hooks.h"
#include "boot/environment_task_hook.h"
#include "boot/front_end.h"
#include "boot/initialize.h"
#include "global_config/global_config.h"
#include "log/logger.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace boot {
namespace {

// The device identifier where the installed product finds it, machine-wide first.
void StoreDeviceId() {
  std::string id = AnalyticsDeviceId();
  if (id.empty()) return;  // not known yet: an empty value would only hide a later one
  const std::string key = state::ProductPaths::Get().EnvKey();
  state::WriteRegString(state::RegRoot::kLocalMachine, key, "svid", id);
  state::WriteRegString(state::RegRoot::kCurrentUser, key, "svid", id);
}

}  // namespace

int WinMain() {
  if (!Initialize()) return EndProcess(0, Uninitialize());
  StoreDeviceId();
  StartEnvironmentStatusReport(kInstallerExeName);

  param::GlobalConfig& config = param::GlobalConfig::Instance();
  RunFrontEnd(ChooseFrontEnd(config.install_mode.value(), config.install_ui));

  int exit_code = config.error_code;
  ZLOG("exit code: {}", exit_code);
  const bool tasks_stopped = Uninitialize();
  // The environment threads and the analytics client write under the product's key (facts, the
  // device id) and may have done so after a failed install removed it; now they have stopped.
  if (config.product_keys_removed) state::RemoveProductKeys();
  return EndProcess(exit_code, tasks_stopped);
}

}  // namespace boot
