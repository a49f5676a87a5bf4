#include "boot/self_update_hooks.h"

namespace boot {

bool IsNeedSelfUpdate() { return false; }

bool UpdateInstaller() { return false; }

bool RunNewInstaller() { return false; }

}  // namespace boot
