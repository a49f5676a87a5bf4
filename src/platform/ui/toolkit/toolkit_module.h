// The entry points of the toolkit: the display's window backend, the headless backend and the
// painter under both. On Linux it is a shared library (GTK, cairo and pango) that programs do not
// link: the first backend asked for loads it (toolkit_loader_linux.cc), so that a run without
// windows never loads GTK and the libraries under it, some seventy of them, whose loading cost more
// than half of a silent run's start-up. On Windows it is a static library on the system's own
// user32 and GDI+, linked into the program (toolkit_loader_win.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ui {
class UiBackend;
class HeadlessBackend;
class Image;
}  // namespace platform::ui

extern "C" {
// A resource packed into the program (platform/resources.h), for a toolkit that cannot reach the
// platform layer's table: true with its bytes, which stay valid for the life of the process.
typedef bool (*ZenvoraResourceFinder)(const char* type, int id, const uint8_t** data, size_t* size);

// Nothing when there is no display to open. `machine_tag` is what the windows carry so that a
// lookup finds only this machine's windows: the machine root on Linux, the test scope's id on
// Windows (empty without a scope). On Linux the caller holds the process's turn to open displays.
platform::ui::UiBackend* ZenvoraToolkitCreateDisplayBackend(const char* machine_tag,
                                                            ZenvoraResourceFinder find_resource);
platform::ui::HeadlessBackend* ZenvoraToolkitCreateHeadlessBackend();
// Nothing when the bytes are not a PNG picture.
platform::ui::Image* ZenvoraToolkitDecodePng(const uint8_t* data, size_t size);
}
