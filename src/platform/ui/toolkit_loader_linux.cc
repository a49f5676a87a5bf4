// The window backends come from the toolkit module, loaded on first use: next to the program when
// it was installed there, else where the build made it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/machine.h"
#include "platform/resources.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/painter.h"
#include "platform/ui/toolkit/toolkit_module.h"
#include "platform/ui/window_backend.h"
#include "platform/x11_display_linux.h"

namespace platform::ui {
namespace {

constexpr char kModuleName[] = "libplatform_ui_toolkit.so";

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string program(path, static_cast<size_t>(n));
  return program.substr(0, program.find_last_of('/') + 1);
}

// The module's handle, or null (said once on standard error) when it cannot be loaded.
void* Module() {
  static void* module = [] {
    void* handle = ::dlopen((ProgramFolder() + kModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = ::dlopen(ZENVORA_TOOLKIT_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "the window toolkit cannot be loaded: %s\n", ::dlerror());
    return handle;
  }();
  return module;
}

template <typename F>
F* Entry(const char* name) {
  void* module = Module();
  return module ? reinterpret_cast<F*>(::dlsym(module, name)) : nullptr;
}

bool FindProgramResource(const char* type, int id, const uint8_t** data, size_t* size) {
  auto found = FindResource(type, id);
  if (!found) return false;
  *data = found->data();
  *size = found->size();
  return true;
}

}  // namespace

std::unique_ptr<UiBackend> CreateDisplayBackend() {
  auto* create =
      Entry<decltype(ZenvoraToolkitCreateDisplayBackend)>("ZenvoraToolkitCreateDisplayBackend");
  if (!create) return nullptr;
  auto turn = TakeXDisplayOpeningTurn();
  return std::unique_ptr<UiBackend>(create(Machine().root.c_str(), FindProgramResource));
}

std::unique_ptr<HeadlessBackend> CreateHeadlessBackend() {
  auto* create =
      Entry<decltype(ZenvoraToolkitCreateHeadlessBackend)>("ZenvoraToolkitCreateHeadlessBackend");
  return std::unique_ptr<HeadlessBackend>(create ? create() : nullptr);
}

std::shared_ptr<Image> DecodePng(std::span<const uint8_t> bytes) {
  auto* decode = Entry<decltype(ZenvoraToolkitDecodePng)>("ZenvoraToolkitDecodePng");
  return std::shared_ptr<Image>(decode ? decode(bytes.data(), bytes.size()) : nullptr);
}

}  // namespace platform::ui
