// The Windows build has no window backend yet: a window run goes on as a display-less one does
// (the front end says so in the log), and pictures are not decoded.
#include "platform/ui/headless_backend.h"
#include "platform/ui/painter.h"
#include "platform/ui/window_backend.h"

namespace platform::ui {

std::unique_ptr<UiBackend> CreateDisplayBackend() { return nullptr; }

std::unique_ptr<HeadlessBackend> CreateHeadlessBackend() { return nullptr; }

std::shared_ptr<Image> DecodePng(std::span<const uint8_t>) { return nullptr; }

}  // namespace platform::ui
