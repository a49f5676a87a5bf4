/*
 * Maps the configuration's install mode and UI choice to a front-end kind, creates the matching
 * object and runs it. The front end exists before its job, because the job takes it as a
 * constructor argument, and it has its job before Exec starts.
 */
#include "boot/front_end.h"

#include <curl/curl.h>

#include <memory>

#include "boot/analytics_hooks.h"
#include "global_config/global_config.h"
#include "impl/install.h"
#include "impl/install_interface.h"
#include "log/logger.h"
#include "ui_kit/ui_kit.h"
#include "wrapper/install_silent.h"
#include "wrapper/install_window.h"
#include "wrapper/sdk_window.h"

namespace boot {

std::string_view FrontEndName(FrontEndKind kind) {
  switch (kind) {
    case FrontEndKind::kSilent:
      return "InstallSilent";
    case FrontEndKind::kSdkWindow:
      return "SdkWindow";
    case FrontEndKind::kInstallWindow:
      return "InstallWindow";
  }
  // Reached only with a value outside the enumeration, such as a cast integer.
  return "InstallSilent";
}

FrontEndKind ChooseFrontEnd(int32_t install_mode, int32_t install_ui) {
  // Mode 2 wins over the UI choice: (2, 1) gives kSilent, while (0, 1) gives kSdkWindow and (0, 7)
  // gives kInstallWindow.
  if (install_mode == 2) return FrontEndKind::kSilent;
  return install_ui == 1 ? FrontEndKind::kSdkWindow : FrontEndKind::kInstallWindow;
}

// A window needs a display; without one the run goes on as the silent front end does.
void RunFrontEnd(FrontEndKind kind) {
  // Decided before any front end is created, so no window object is constructed when there is no
  // UI backend.
  if (kind != FrontEndKind::kSilent && !ui_kit::Backend()) {
    ZLOG("front end {} is not available, running as {}", FrontEndName(kind),
         FrontEndName(FrontEndKind::kSilent));
    kind = FrontEndKind::kSilent;
  }
  ZLOG("front end: {}", FrontEndName(kind));
  param::GlobalConfig& config = param::GlobalConfig::Instance();
  std::shared_ptr<wrapper::InstallWrapper> front_end;
  if (kind == FrontEndKind::kInstallWindow) {
    front_end = std::make_shared<wrapper::InstallWindow>(config);
  } else if (kind == FrontEndKind::kSdkWindow) {
    front_end = std::make_shared<wrapper::SdkWindow>(config);
  } else {
    front_end = std::make_shared<wrapper::InstallSilent>(config);
  }
  impl::InitIpc(front_end);
  // The job's destructor ends this once-per-job initialisation of the transfer library.
  curl_global_init(CURL_GLOBAL_ALL);
  front_end->SetJob(std::make_shared<impl::Install>(front_end, config, &AnalyticsDeviceId));
  front_end->Exec();
}

}  // namespace boot
