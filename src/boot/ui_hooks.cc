/*
 * Passes start-up's requests on to the UI kit, the message box and the window search, keeping no
 * state of its own.
 */
#include "boot/ui_hooks.h"

#include "feedback/feedback.h"
#include "log/logger.h"
#include "platform/ui/window_finder.h"
#include "ui_kit/ui_kit.h"
#include "wrapper/message_boxes.h"

namespace boot {

void PrepareUiKit(std::string_view executable_folder,
                  std::optional<std::span<const uint8_t>> resource_zip) {
  ui_kit::SetResourcePath(std::string(executable_folder));
  // Without a zip the kit keeps just the folder set above.
  if (resource_zip) ui_kit::SetResourceZip(*resource_zip);
}

void ShowAnotherInstallerMessage() {
  wrapper::TinyMessageBox::Show(nullptr, "quit_install_card", "none_card", "下载提示",
                                "检测到有另一安装进程运行中。", tool::DefaultFeedbackGroupInfo(),
                                "确认", "");
}

void ShowRunningInstallerWindow() {
  auto window = platform::ui::FindTopLevelWindow("zenvora_install");
  // When no window is found, nothing is shown and the log line has handle 0 and false.
  bool shown = window && platform::ui::ShowWindowNormal(*window);
  ZLOG("running installer window: {}, shown: {}", window ? *window : 0, shown);
}

}  // namespace boot
