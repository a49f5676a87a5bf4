/*
 * Drives the UI kit through two measurements that share its global backend and zip resources. The
 * message-box probe uses whatever backend is already set, while the repaint probe installs a
 * headless one that stays set after it returns.
 */
#include "ui_probes.h"

#include "platform/resources.h"
#include "platform/ui/headless_backend.h"
#include "ui_kit/ui_kit.h"
#include "ui_kit/window_impl_base.h"
#include "wrapper/message_boxes.h"

namespace ui_probes {
namespace {

void UseZip() {
  if (auto zip = platform::FindResource("ZIPRES", 102)) ui_kit::SetResourceZip(*zip);
}

class MainLayout : public ui_kit::WindowImplBase {
 public:
  // MeanRepaintMs finds the native window by this name, so the two strings must match.
  std::string GetWindowClassName() const override { return "zenvora_install"; }
  std::string GetSkinFile() override { return "zenvor_install_ui.xml"; }
};

}  // namespace

int ShowBoxUntilFirstFrame(const std::function<void()>& at_first_frame) {
  UseZip();
  if (!ui_kit::Backend()) return 2;
  wrapper::TinyMessageBox box("quit_install_card", "none_card");
  if (!box.Create(nullptr, "bench")) return 3;
  box.Fill("退出安装", "确定要退出安装LumacorCorvane程序吗？", {"768301524", "https://g.example/j"},
           "退出", "取消");
  box.CenterWindow();
  // Started before ShowModal, which blocks; the captured references stay valid while it runs.
  ui_kit::Backend()->StartTimer(1, [&] {
    // Stays true after the first paint, so a callback that returns would run again on later ticks;
    // win_ui_bench's exits the process.
    if (box.PaintManager().Stats().paints > 0) at_first_frame();
  });
  box.ShowModal();
  return 4;
}

double MeanRepaintMs(int n) {
  UseZip();
  auto backend = platform::ui::CreateHeadlessBackend();
  // Taken before the move below, which leaves `backend` empty.
  auto* headless = backend.get();
  ui_kit::SetBackend(std::move(backend));
  MainLayout window;
  if (!window.Create(nullptr, "bench")) return -1;
  window.ShowWindow(true);
  auto* native = headless->FindWindow("zenvora_install");
  native->PaintPending();  // pictures decoded once, as a shown window has them
  auto before = window.PaintManager().Stats();
  for (int i = 0; i < n; ++i) {
    native->Invalidate({0, 0, 664, 480});
    native->PaintPending();
  }
  auto after = window.PaintManager().Stats();
  // Subtracting `before` excludes the first paint; 25,000,000 ns over 10 repaints gives 2.5.
  return (after.time - before.time).count() / 1e6 / n;
}

}  // namespace ui_probes
