// The Windows toolkit is linked into the program (toolkit/toolkit_module.h): the window backend
// on user32, the headless backend and the pictures on GDI+. A window lookup inside a test scope
// finds only the windows marked with its id.
#include "platform/ui/headless_backend.h"
#include "platform/ui/painter.h"
#include "platform/ui/toolkit/toolkit_module.h"
#include "platform/ui/window_backend.h"
#include "platform/win32_util_win.h"

namespace platform::ui {

std::unique_ptr<UiBackend> CreateDisplayBackend() {
  // The icons come from the executable's own resources: no finder is needed.
  return std::unique_ptr<UiBackend>(
      ZenvoraToolkitCreateDisplayBackend(win32::ScopeId().c_str(), nullptr));
}

std::unique_ptr<HeadlessBackend> CreateHeadlessBackend() {
  return std::unique_ptr<HeadlessBackend>(ZenvoraToolkitCreateHeadlessBackend());
}

std::shared_ptr<Image> DecodePng(std::span<const uint8_t> bytes) {
  return std::shared_ptr<Image>(ZenvoraToolkitDecodePng(bytes.data(), bytes.size()));
}

}  // namespace platform::ui
