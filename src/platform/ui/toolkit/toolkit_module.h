// The entry points of the toolkit module, a shared library of the GTK window backend, the headless
// backend and the cairo painter. Programs do not link it: the first backend asked for loads it
// (toolkit_loader_linux.cc), so that a run without windows never loads GTK and the libraries under
// it, some seventy of them, whose loading cost more than half of a silent run's start-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ui {
class UiBackend;
class HeadlessBackend;
class Image;
}  // namespace platform::ui

extern "C" {
// Nothing when there is no display to open. The caller holds the process's turn to open displays.
platform::ui::UiBackend* ZenvoraToolkitCreateGtkBackend(const char* machine_root);
platform::ui::HeadlessBackend* ZenvoraToolkitCreateHeadlessBackend();
// Nothing when the bytes are not a PNG picture.
platform::ui::Image* ZenvoraToolkitDecodePng(const uint8_t* data, size_t size);
}
