// Shows the install job's start toast twice in one process, with the installer log open and the
// install job's shortcut writer.
#include "impl/shortcuts.h"
#include "log/logger.h"
#include "state/product_paths.h"
#include "toast/system_toast.h"

int main() {
  state::ProductPaths::Get().Init("Zenvora");
  logging::Logger::Instance().Open("zenvora_install");
  system_toast::SetShortcutMaker(&impl::EnsureAppIdShortcut);
  for (int i = 0; i < 2; ++i) {
    system_toast::ShowToast("LumacorCorvane开始下载",
                            "LumacorCorvane将为您在电脑上启动手机软件，请稍候");
  }
  logging::Logger::Instance().Close();
  return 0;
}
