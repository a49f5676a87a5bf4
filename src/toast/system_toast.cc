/*
 * Supplies the name, shortcut path and shortcut maker that the platform toast code reads when it
 * sets itself up.
 */
#include "toast/system_toast.h"

#include <fmt/format.h>

#include <atomic>

#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "toast/toast_shortcut.h"

namespace system_toast {
namespace {

std::atomic<ShortcutMaker> g_shortcut_maker{nullptr};

}  // namespace

std::string ApplicationName() { return fmt::format("{}安装器", "LumacorCorvane"); }

// That setup runs once, on the first toast, so a maker stored later is not picked up; until then
// the pointer is null.
void SetShortcutMaker(ShortcutMaker maker) { g_shortcut_maker.store(maker); }

std::string ShortcutPath() {
  return platform::JoinPath(platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData),
                            "Microsoft\\Windows\\Start Menu\\Programs", ApplicationName() + ".lnk");
}

ShortcutMaker internal::CurrentShortcutMaker() { return g_shortcut_maker.load(); }

}  // namespace system_toast
