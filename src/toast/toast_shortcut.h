// The shortcut maker handed over by the install job, for the toast's two implementations.
#pragma once

#include "toast/system_toast.h"

namespace system_toast::internal {

ShortcutMaker CurrentShortcutMaker();

}  // namespace system_toast::internal
