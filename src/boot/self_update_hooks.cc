/*
 * Runs the self-update steps in order and brackets them with two reports, the first argument being
 * 0 at the beginning and 1 at the end. A true result makes Initialize return false.
 */
#include "boot/self_update_hooks.h"

#include "boot/analytics_hooks.h"
#include "log/logger.h"
#include "platform/process.h"
#include "self_update/self_update.h"

namespace boot {

bool IsNeedSelfUpdate() { return tool::IsNeedSelfUpdate(); }

bool UpdateInstaller() { return tool::Update(); }

bool RunNewInstaller() { return tool::RunNewInstaller(); }

bool RunSelfUpdate() {
  if (!IsNeedSelfUpdate()) return false;
  ReportInstallerUpdate(0, true);
  // A failed download skips the start; either failure reports (1, false) and this installer goes
  // on.
  if (UpdateInstaller() && RunNewInstaller()) {
    ReportInstallerUpdate(1, true);
    // The line belongs to the start-up sequence, which ends here.
    logging::Logger::Instance().LogLine("self update, exit...", "Initialize",
                                        platform::CurrentThreadId());
    return true;
  }
  ReportInstallerUpdate(1, false);
  return false;
}

}  // namespace boot
