#include "boot/front_end.h"

#include "log/logger.h"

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
  return "InstallSilent";
}

FrontEndKind ChooseFrontEnd(int32_t install_mode, int32_t install_ui) {
  if (install_mode == 2) return FrontEndKind::kSilent;
  return install_ui == 1 ? FrontEndKind::kSdkWindow : FrontEndKind::kInstallWindow;
}

// Until the windows exist, a run that asks for one goes on as the silent front end does.
// The front ends and the install job are filled in here by the install job and the windows: create
// the front end (shared ownership), create the job with a weak reference to the front end's
// notification interface, initialise the transfer library once per process, put the job into the
// front end's job slot and call Exec.
void RunFrontEnd(FrontEndKind kind) {
  if (kind != FrontEndKind::kSilent) {
    ZLOG("front end {} is not available, running as {}", FrontEndName(kind),
         FrontEndName(FrontEndKind::kSilent));
    kind = FrontEndKind::kSilent;
  }
  ZLOG("front end: {}", FrontEndName(kind));
}

}  // namespace boot
